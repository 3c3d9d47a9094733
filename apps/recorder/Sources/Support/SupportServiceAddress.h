// SupportServiceAddress.h: where a support message may go, and which addresses the support page
// may open. The support service's address comes from ORVALEN_SUPPORT_URL; a message holds what
// the user wrote and, on request, facts about their computer, so it goes only over https, or over
// plain http to this computer itself (a loopback host: localhost, 127.0.0.0/8, ::1), where it
// never crosses a network. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalen::support {

// "<base>/api/collections/support_submissions/records": the base with its query and fragment
// dropped and one trailing "/" of its path removed. None when the base is missing, does not parse
// as a URL with a host, or may not receive a message (see above).
std::optional<std::string> supportSubmissionURL(const std::optional<std::string>& base);

// Whether `text` parses as an http or https URL with a host: an address the page may open.
bool isWebAddress(std::string_view text);

}  // namespace orvalen::support

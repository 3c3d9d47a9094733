// SupportServiceReply.h: what the support page shows of a reply that refused a message. The reply
// is outside input: its body is read only up to kMaxBodyBytes, and the service's own message, when
// the body is a JSON object with a "message" text, is shown only in part (kMaxMessageCharacters,
// control characters removed), after a fixed text chosen by the status. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::support {

inline constexpr std::size_t kMaxReplyBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxServerMessageCharacters = 300;

// The service's message in a reply body, trimmed, or none (no JSON object, no "message" text, or
// nothing but white space in it).
std::optional<std::string> extractServerMessage(std::string_view body);

// The fixed text for the status, then " Server message: " and the message when there is one.
std::string userFriendlyMessage(long status, const std::optional<std::string>& serverMessage);

}  // namespace orvalen::support

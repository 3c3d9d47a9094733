// SupportClient.h: sends one support message to the support service, a PocketBase collection:
// a JSON POST of the SupportSubmission to <base>/api/collections/support_submissions/records
// (SupportServiceAddress.h says which bases are allowed). Only 200 and 201 count as sent; every
// failure is one SupportClientError whose description the page shows. Nothing is retried, logged
// or kept; the client holds no state, so one may serve any thread.
//
// The request: the single header "Content-Type: application/json" (no Accept, no authentication),
// the encoded submission as its body, over http or https only, TLS verified, redirects not followed
// (a message is never re-sent to an address the service names), and the whole exchange within the
// time-out. A refusal's body is read up to 64 KiB for the service's message.
#pragma once

#include <Support/SupportClientError.h>
#include <Support/SupportSubmission.h>

#include <Foundation/SettingsTable.h>
#include <OrvalenFoundation/Environment.h>

#include <chrono>
#include <optional>
#include <string>

namespace orvalen::support {

class SupportClient {
public:
    static constexpr std::chrono::milliseconds kTimeout{std::chrono::seconds(60)};
    static constexpr const settings::TextSetting& kBaseAddressSetting = settings::kSupportURL;

    // `baseAddress` is the setting's value as it stands, none when it is not set (there is no
    // built-in address: an unset or empty setting means support intake is not configured).
    explicit SupportClient(std::optional<std::string> baseAddress,
                           std::chrono::milliseconds timeout = kTimeout);
    // With the base from ORVALEN_SUPPORT_URL.
    static SupportClient fromEnvironment(const Environment& environment = processEnvironment());

    // Blocks the calling thread until the service has answered or the time-out has passed. Throws
    // SupportClientError only.
    void submit(const SupportSubmission& submission) const;

private:
    std::optional<std::string> baseAddress_;
    std::chrono::milliseconds timeout_;
};

}  // namespace orvalen::support

// SupportPageServices.port.h: the support page's work that waits on the world: collecting
// diagnostics (file reads and digests), sending a message (the network) and fetching recent
// context (a child process). The page runs all three off the main thread; an implementation is
// called from background threads, possibly from two at once, and outlives every page. Implemented
// by SystemSupportPageServices (SupportPageServices.system.adapter); tests play their own.
#pragma once

#include <Support/SupportContextSnapshot.h>
#include <Support/SupportDiagnostics.h>
#include <Support/SupportSubmission.h>

#include <asio.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::support {

class SupportPageServices {
public:
    virtual ~SupportPageServices() = default;

    // Blocks; never fails. `analysisUnavailable`: why analysis cannot run, as the console says it.
    virtual SupportDiagnosticsSnapshot collectDiagnostics(
        const std::optional<std::string>& analysisUnavailable) = 0;
    // Blocks until the service has answered; throws SupportClientError.
    virtual void submit(const SupportSubmission& submission) = 0;
    // Throws SupportContextClientError.
    virtual asio::awaitable<SupportContextSnapshot> fetchSupportContext() = 0;
    // The folder that recent context writes as "~".
    virtual std::filesystem::path homeFolder() const = 0;
};

}  // namespace orvalen::support

// SupportPageServices.system.adapter.cpp: see SupportPageServices.system.adapter.h.
#include "SupportPageServices.system.adapter.h"

#include <utility>

namespace orvalen::support {

SystemSupportPageServices::SystemSupportPageServices(const Environment& environment,
                                                     std::filesystem::path home,
                                                     std::filesystem::path executableFolder,
                                                     ProcessRunContext processes)
    : environment_(environment),
      home_(std::move(home)),
      executableFolder_(std::move(executableFolder)),
      contextClient_(home_, processes) {}

SupportDiagnosticsSnapshot SystemSupportPageServices::collectDiagnostics(
    const std::optional<std::string>& analysisUnavailable) {
    SupportDiagnosticsSources sources{environment_, executableFolder_};
    sources.analysisUnavailable = analysisUnavailable;
    return SupportDiagnostics::collect(sources);
}

void SystemSupportPageServices::submit(const SupportSubmission& submission) {
    // The setting is read at each send, as a changed .env takes effect at the next start anyway.
    SupportClient::fromEnvironment(environment_).submit(submission);
}

asio::awaitable<SupportContextSnapshot> SystemSupportPageServices::fetchSupportContext() {
    co_return co_await contextClient_.fetchSupportContext();
}

}  // namespace orvalen::support

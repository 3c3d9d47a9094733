// SupportPageServices.system.adapter.h: the support page's services on this computer: the
// SupportClient over libcurl, the SupportContextClient running the installed query tool, and
// SupportDiagnostics reading the build stamp, os-release and the files in the home folder.
// Holds no mutable state, so background threads may call it at once.
#pragma once

#include <Support/SupportClient.h>
#include <Support/SupportContextClient.h>
#include <Support/SupportPageServices.port.h>

#include <OrvalenFoundation/Environment.h>

#include <filesystem>

namespace orvalen::support {

class SystemSupportPageServices final : public SupportPageServices {
public:
    // `environment` (ORVALEN_SUPPORT_URL, ORVALEN_CLI_PATH) and what `processes` refers to outlive
    // this; `home` is the user's home folder and `executableFolder` the recorder's own.
    SystemSupportPageServices(const Environment& environment, std::filesystem::path home,
                              std::filesystem::path executableFolder, ProcessRunContext processes);

    SupportDiagnosticsSnapshot collectDiagnostics(
        const std::optional<std::string>& analysisUnavailable) override;
    void submit(const SupportSubmission& submission) override;
    asio::awaitable<SupportContextSnapshot> fetchSupportContext() override;
    std::filesystem::path homeFolder() const override { return home_; }

private:
    const Environment& environment_;
    const std::filesystem::path home_;
    const std::filesystem::path executableFolder_;
    const SupportContextClient contextClient_;
};

}  // namespace orvalen::support

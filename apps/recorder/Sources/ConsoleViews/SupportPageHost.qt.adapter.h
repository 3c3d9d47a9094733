// SupportPageHost.qt.adapter.h: the support page's host in the Trust Console: the view model's last
// error message, whether the query tool is reachable and its public-issue callback; the desktop's
// clipboard; the user's browser through QDesktopServices (xdg-open). Main thread; the view model
// outlives it.
#pragma once

#include <ConsolePages/ConsoleViewModel.h>
#include <Support/SupportPageHost.port.h>

namespace orvalen::console {

class QtSupportPageHost final : public support::SupportPageHost {
public:
    explicit QtSupportPageHost(ConsoleViewModel& viewModel) : viewModel_(viewModel) {}

    std::optional<std::string> lastErrorMessage() const override { return viewModel_.recordingProblem(); }
    bool cliInstalled() const override { return viewModel_.cliInstalled(); }
    std::optional<std::string> analysisUnavailableReason() const override {
        return viewModel_.analysisUnavailableReason();
    }
    void publicIssueOpened() override;
    void copyToClipboard(const std::string& text) override;
    void openUrl(const std::string& url) override;

private:
    ConsoleViewModel& viewModel_;
};

}  // namespace orvalen::console

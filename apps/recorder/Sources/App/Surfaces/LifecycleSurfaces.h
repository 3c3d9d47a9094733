// LifecycleSurfaces.h: what the parts of the recorder's life cycle tell the person through, and the
// few things every one of them says there: the Trust Console's view model (always there), the
// tray, the console's window and the pipeline monitor (once the launch has made them; the tray
// goes at quit), and the status mirror, through which every part reports its facts. The delegate
// owns the surfaces and the mirror and lends them to its parts through one of these.
//
// Each operation tolerates what is not there yet: without a tray or a window only the rest is
// told. Main thread only; everything referred to outlives this.
#pragma once

#include <App/Surfaces/RecorderStatusMirror.h>
#include <ConsolePages/ConsoleViewModel.port.h>
#include <ConsolePages/ConsoleWindowController.port.h>
#include <Status/PipelineMonitor.port.h>
#include <Status/TrayController.port.h>

#include <functional>
#include <string>
#include <string_view>

namespace orvalen::app {

class LifecycleSurfaces {
public:
    using ViewModel = console::ConsoleViewModelPort;
    using OnboardingMenuState = status::TrayController::OnboardingMenuState;

    LifecycleSurfaces(ViewModel& viewModel, RecorderStatusMirror& mirror)
        : viewModel_(viewModel), mirror_(mirror) {}

    // What the launch made. The tray is forgotten at quit (none: nothing more is told there).
    void showOn(status::TrayController* tray, console::ConsoleWindowControllerPort* window,
                status::PipelineMonitor* pipelineMonitor) {
        tray_ = tray;
        window_ = window;
        pipelineMonitor_ = pipelineMonitor;
    }
    void forgetTray() { tray_ = nullptr; }

    ViewModel& viewModel() { return viewModel_; }
    status::TrayController* tray() { return tray_; }
    status::PipelineMonitor* pipelineMonitor() { return pipelineMonitor_; }
    RecorderStatusMirror& mirror() { return mirror_; }
    const status::RecorderFacts& facts() const { return mirror_.facts(); }

    // The set-up's step under way, to the recorder's state (and so to every surface); an empty text
    // clears it.
    void setSetupProgress(std::string_view text);
    void setOnboardingMenuState(const OnboardingMenuState& state);
    // Brings the Trust Console forward; a page the person has open stays.
    void openWindow();
    // Brings it forward on the first-run view, when the onboarding calls for it: the person asked.
    void openFirstRun();
    // An error that stops recording until the person acts; every surface says it.
    void stopRecording(const std::string& error);
    // Whether the menu shows that analysis cannot run ("degraded") now.
    bool showsDegraded() const;
    // The parts the pipeline monitor samples: each part of the life cycle shows what it built.
    void showMonitorParts(const std::function<void(status::PipelineMonitor::Parts&)>& change);

private:
    ViewModel& viewModel_;
    RecorderStatusMirror& mirror_;
    status::TrayController* tray_ = nullptr;
    console::ConsoleWindowControllerPort* window_ = nullptr;
    status::PipelineMonitor* pipelineMonitor_ = nullptr;
    status::PipelineMonitor::Parts monitorParts_;
};

}  // namespace orvalen::app

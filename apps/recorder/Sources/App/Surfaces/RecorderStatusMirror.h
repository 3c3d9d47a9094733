// RecorderStatusMirror.h: the recorder's facts (RecorderFacts) and the one place that tells every
// surface what follows from them. Each part of the life cycle reports what it knows through
// update(); the mirror works out the state (recorderState()) and, when it changed, gives it to the
// tray, the Trust Console's view model and the pipeline status export, gives the tray its coarse
// status when that changed (and the console's figures their end while nothing is captured), and
// logs the state line when it reads differently.
//
// The coarse status follows the state: an error that stops recording, the start-up, missing access,
// no display, a full disk, any pause, analysis that cannot run yet ("Capture running — analysis
// unavailable"), or running. Main thread only; the surfaces are set once they exist and outlive the mirror.
#pragma once

#include <ConsolePages/ConsoleViewModel.port.h>
#include <Status/PipelineMonitor.port.h>
#include <Status/RecorderState.h>
#include <Status/TrayController.port.h>

#include <functional>
#include <optional>
#include <string>

namespace orvalen::app {

inline constexpr const char* kAnalysisUnavailableMessage = "Capture running \u2014 analysis unavailable";

// The menu's coarse status for `state`.
status::TrayController::Status trayStatusFor(const status::RecorderState& state);

class RecorderStatusMirror {
public:
    using TrayStatus = status::TrayController::Status;

    explicit RecorderStatusMirror(console::ConsoleViewModelPort& viewModel) : viewModel_(viewModel) {}

    // The surfaces made at launch; each gets the state at once.
    void showOn(status::TrayController* tray, status::PipelineMonitor* pipelineMonitor);

    const status::RecorderFacts& facts() const { return facts_; }
    const status::RecorderState& state() const { return state_; }
    // The coarse status shown now.
    const TrayStatus& shownStatus() const { return shownStatus_; }

    // Changes the facts, then tells the surfaces what changed.
    void update(const std::function<void(status::RecorderFacts&)>& change);
    // Tells every surface again, as after a change (the menu switched its own status meanwhile).
    void republish();
    // At quit: the facts still change (work that ends late), but no surface is told any more.
    void stopTelling() { telling_ = false; }

private:
    void publish(bool force);

    console::ConsoleViewModelPort& viewModel_;
    status::TrayController* tray_ = nullptr;
    status::PipelineMonitor* pipelineMonitor_ = nullptr;
    status::RecorderFacts facts_;
    status::RecorderState state_ = status::recorderState(facts_);
    TrayStatus shownStatus_ = TrayStatus::setup();
    std::optional<std::string> loggedLine_;
    bool published_ = false;
    bool telling_ = true;
};

}  // namespace orvalen::app

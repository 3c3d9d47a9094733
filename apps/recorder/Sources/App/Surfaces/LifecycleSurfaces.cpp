// LifecycleSurfaces.cpp: see LifecycleSurfaces.h.
#include "LifecycleSurfaces.h"

#include <optional>

namespace orvalen::app {

void LifecycleSurfaces::setSetupProgress(std::string_view text) {
    mirror_.update([text = std::string(text)](status::RecorderFacts& facts) {
        if (text.empty()) {
            facts.runtimeProgress.reset();
        } else {
            facts.runtimeProgress = text;
        }
        facts.downloadProgress.reset();  // the figures belong to the step that reported them
    });
}

void LifecycleSurfaces::setOnboardingMenuState(const OnboardingMenuState& state) {
    if (tray_) {
        tray_->setOnboardingMenuState(state);
    }
}

void LifecycleSurfaces::openWindow() {
    if (window_) {
        window_->open();
    }
}

void LifecycleSurfaces::openFirstRun() {
    if (window_) {
        window_->openFirstRun();
    }
}

void LifecycleSurfaces::stopRecording(const std::string& error) {
    mirror_.update([&error](status::RecorderFacts& facts) { facts.stoppingError = error; });
}

bool LifecycleSurfaces::showsDegraded() const {
    return tray_ != nullptr && mirror_.shownStatus().kind == status::TrayController::Status::Kind::degraded;
}

void LifecycleSurfaces::showMonitorParts(const std::function<void(status::PipelineMonitor::Parts&)>& change) {
    if (!pipelineMonitor_) {
        return;
    }
    change(monitorParts_);
    pipelineMonitor_->setParts(monitorParts_);
}

}  // namespace orvalen::app

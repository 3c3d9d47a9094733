// OrvalenRecorderDelegate.cpp: the delegate's state, the status mirror and its small operations.
#include "OrvalenRecorderDelegate.h"

#include <App/RecorderStatusRule.h>
#include <App/RelaunchCommand.h>
#include <OrvalenFoundation/BuildStamp.h>
#include <Foundation/Log.h>
#include <Setup/HostFacts.h>

#include <string>

#include <unistd.h>

namespace orvalen::app {

OrvalenRecorderDelegate::OrvalenRecorderDelegate(RecorderPlatform platform, RecorderSurfaces surfaces,
                                                 RecorderLaunch launch, OnboardingProbing onboardingProbing)
    : platform_(std::move(platform)),
      surfaces_(std::move(surfaces)),
      launch_(std::move(launch)),
      onboardingProbing_(std::move(onboardingProbing)),
      components_(platform_.mainActor, launch_.dataFolder, RecorderComponents::kPoolThreads,
                  std::move(platform_.clock)),
      runtimeSetup_(platform_.runtimeSetup(SurfaceServices{components_.executor(), components_.clock(),
                                                           platform_.mainActor, platform_.application})),
      trustCenterViewModel_(surfaces_.viewModel()) {}

OrvalenRecorderDelegate::~OrvalenRecorderDelegate() = default;

void OrvalenRecorderDelegate::logBuild() {
    // The program carries no bundle; its version is the build's own.
    log(std::string("[orvalen-recorder] Build: version=") + buildVersion() + " bundle=" + buildVersion() +
        " commit=" + buildCommit());
}

bool OrvalenRecorderDelegate::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
    openTrustCenterWindow();
    return true;
}

void OrvalenRecorderDelegate::setMenuBarStatus(const MenuBarStatus& status) {
    // An error, missing access or set-up stays until another status is set; the others follow
    // the status rule (refreshStatus()).
    isDisplayErrorShown_ = false;
    if (isHeldStatus(status)) {
        heldStatus_ = status;
    } else {
        heldStatus_.reset();
    }
    shownStatus_ = status;
    if (menuBar_) {
        menuBar_->setStatus(status);
    }
    ViewModel& viewModel = *trustCenterViewModel_;
    switch (status.kind) {
        case MenuBarStatus::Kind::setup:
            viewModel.resetTelemetry();
            break;
        case MenuBarStatus::Kind::running:
            viewModel.setRunning(false);
            break;
        case MenuBarStatus::Kind::paused:
            viewModel.setRunning(true);
            break;
        case MenuBarStatus::Kind::degraded:
            // The message is the menu's alone: the console keeps its own error text.
            viewModel.setRunning(false);
            viewModel.setAnalysisDegraded(true);
            break;
        case MenuBarStatus::Kind::error:
            viewModel.resetTelemetry();
            viewModel.setError(status.message);
            break;
        case MenuBarStatus::Kind::permissionNeeded:
            viewModel.resetTelemetry();
            viewModel.setPermissionNeeded();
            break;
    }
}

void OrvalenRecorderDelegate::setSetupProgress(std::string_view text) {
    if (menuBar_) {
        menuBar_->setSetupProgress(text);
    }
    trustCenterViewModel_->setSetupProgress(text);
}

void OrvalenRecorderDelegate::setPythonStatus(std::string_view word) {
    if (menuBar_) {
        menuBar_->setPythonStatus(word);
    }
    trustCenterViewModel_->setPythonStatus(word);
}

void OrvalenRecorderDelegate::setAnalysisUnavailableReason(const std::optional<std::string>& reason) {
    analysisUnavailableReason_ = reason;
    if (menuBar_) {
        menuBar_->setAnalysisUnavailableReason(reason);
    }
    trustCenterViewModel_->setAnalysisUnavailableReason(reason);
}

void OrvalenRecorderDelegate::openTrustCenterWindow() {
    if (trustCenterWindowController_) {
        trustCenterWindowController_->open();
    }
}

void OrvalenRecorderDelegate::openTrustCenterFirstRun() {
    if (trustCenterWindowController_) {
        trustCenterWindowController_->openFirstRun();
    }
}

std::int64_t OrvalenRecorderDelegate::getHostRamGB() {
    // The asset policy's own reading, so that the model chosen for this machine is looked for
    // among the assets fetched for it.
    return setup::hostRamGB();
}

void OrvalenRecorderDelegate::relaunchApplication() {
    try {
        RelaunchCommand::afterProcess(::getpid(), launch_.executable, launch_.arguments).startDetached();
    } catch (const RelaunchError& error) {
        log(std::string("[orvalen-recorder] Failed to initiate relaunch sequence: ") + error.what());
        return;
    }
    platform_.application.terminate();
}

void OrvalenRecorderDelegate::startMainTask(std::function<void()> body) {
    platform_.mainActor.post(weakly([body = std::move(body)] { body(); }));
}

}  // namespace orvalen::app

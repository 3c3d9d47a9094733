// OrvalenRecorderDelegate.cpp: the delegate's state, the status mirror and its small operations.
#include "OrvalenRecorderDelegate.h"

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
      trustCenterViewModel_(surfaces_.viewModel()),
      mirror_(*trustCenterViewModel_) {}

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

void OrvalenRecorderDelegate::setSetupProgress(std::string_view text) {
    mirror_.update([text = std::string(text)](status::RecorderFacts& facts) {
        if (text.empty()) {
            facts.runtimeProgress.reset();
        } else {
            facts.runtimeProgress = text;
        }
        facts.downloadProgress.reset();  // the figures belong to the step that reported them
    });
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
        if (launch_.selfRestart != nullptr) {
            launch_.selfRestart->start();
        } else {
            RelaunchCommand::afterProcess(::getpid(), launch_.executable, launch_.arguments).startDetached();
        }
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

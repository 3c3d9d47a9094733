// RuntimeAssetTask.h: the start-up's asset task. It makes the runtime assets and the managed Python
// environment present (through RuntimeSetup, holding the asset lock the whole time, so that a
// repair never removes what it fills), chooses the models for this computer (RuntimeModels) and
// records the outcome in the recorder's state: the runtime ready, or failed with the reason where no
// repair of Python helps (the runtime files never arrived). Its progress texts and download reports
// reach the menu and the Trust Console through main-actor tasks. A success starts analysis
// (AnalysisStart::restart()); a failure leaves capture without analysis, and every surface says why.
//
// Owns whether it runs. Runs on the main actor; its two long calls do their work elsewhere.
#pragma once

#include <App/AnalysisStart/AnalysisStart.h>
#include <App/Surfaces/LifecycleSurfaces.h>
#include <App/LifetimeToken.h>
#include <App/RecorderComponents.h>
#include <App/AnalysisStart/RuntimeModels.h>
#include <App/AnalysisStart/RuntimeSetup.port.h>

#include <asio.hpp>

#include <exception>
#include <optional>
#include <string>

namespace orvalen::app {

// Why the runtime files are not there, from the fetch's failure: what is true and what to do. A
// build whose manifest names no place to fetch them from (BootstrapperError::Kind::noRuntimeFiles)
// says so, whatever its error's words.
std::string runtimeFilesMissingText(const std::exception_ptr& failure);

class RuntimeAssetTask {
public:
    // Each outlives the task.
    RuntimeAssetTask(RuntimeSetup& runtimeSetup, RecorderComponents& components, RuntimeModels& models,
                     LifecycleSurfaces& surfaces, AnalysisStart& analysisStart)
        : runtimeSetup_(runtimeSetup),
          components_(components),
          models_(models),
          surfaces_(surfaces),
          analysisStart_(analysisStart) {}

    // Starts the task on the main actor without waiting for it; once per start-up.
    void start();
    // From start() until the outcome is recorded.
    bool isRunning() const { return running_; }

private:
    asio::awaitable<void> run();
    // `buildHasNoRuntimeFiles`: the failure is the build's placeholder manifest.
    void finish(bool succeeded, const std::optional<std::string>& analysisUnavailableReason,
                bool buildHasNoRuntimeFiles);

    RuntimeSetup& runtimeSetup_;
    RecorderComponents& components_;
    RuntimeModels& models_;
    LifecycleSurfaces& surfaces_;
    AnalysisStart& analysisStart_;
    bool running_ = false;
    LifetimeToken lifetime_;  // last: goes first
};

}  // namespace orvalen::app

// AnalysisStart.h: when analysis starts, and what takes it away and gives it back. Analysis starts
// once both the start-up's asset task and the pipeline start have finished, whichever finishes last:
// the asset task's success (and a Python repair's) calls restart(), which builds the analysis side
// only when the pipeline's stores are open and no pipeline start is under way; a pipeline start
// that finds the runtime ready builds it itself (build()). Building it makes the bridge, the
// inference queue, the frame analyzer, the entity extractor and its backfill, and shows them to the
// pipeline monitor. A bridge that dies outside a set-up or repair interrupts analysis until the
// worker is ready again (the menu's statistics timer asks isInferenceReady()).
//
// Owns the facts of the recorder's state that say how analysis goes (noModel, captureOnly,
// analysisStarted, bridgeReady, bridgeDied); the runtime's outcome is the asset task's and the
// repair's. Main actor only; the bridge-death hook the analyzer calls on its strand only posts here.
#pragma once

#include <App/Surfaces/LifecycleSurfaces.h>
#include <App/LifetimeToken.h>
#include <App/RecorderComponents.h>
#include <App/AnalysisStart/RuntimeModels.h>

#include <asio.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvalen::app {

class AnalysisStart {
public:
    // Whether the runtime assets and the Python environment are ready.
    enum class BootstrapOutcome { pending, success, failed };

    // What the start asks of the parts around it.
    struct Circumstances {
        // The start-up's asset task is running (a bridge dying meanwhile is expected).
        std::function<bool()> isSettingUpRuntime;
        // A pipeline start is under way: it builds the analysis side itself.
        std::function<bool()> isPipelineStartRunning;
    };

    // Each outlives the start.
    AnalysisStart(RecorderComponents& components, LifecycleSurfaces& surfaces, const RuntimeModels& models,
                  Circumstances circumstances)
        : components_(components),
          surfaces_(surfaces),
          models_(models),
          circumstances_(std::move(circumstances)) {}

    BootstrapOutcome bootstrapOutcome() const;
    // Analysis cannot run: the runtime is not ready, no model fits, or the bridge died.
    bool isDegraded() const;

    // Builds the analysis side when the runtime is ready, the stores are open, none is built yet and
    // no pipeline start is under way; says why not where that is no passing state.
    asio::awaitable<void> startIfNeeded();
    // The queue may start its bridge again (its circuit breaker reset), then startIfNeeded(): after
    // the asset task or a repair has made the runtime ready.
    asio::awaitable<void> restart();
    // Builds and starts the analysis side over the open stores: the bridge on `model`, the queue,
    // the analyzer (with an entity extractor over the GLiNER2 model when `extractsEntities`), the
    // backfill, the bridge-death hook and the pipeline monitor's parts.
    asio::awaitable<void> build(std::string model, bool extractsEntities);
    // Whether entities can be extracted: an entity store is open and the GLiNER2 model is known
    // (logs why not when the model is missing).
    bool wantsEntityExtractor() const;
    // ORVALEN_VLM_MODEL when present (logged), else the chosen model folder.
    std::optional<std::string> chosenModel() const;

    // The bridge died (the analyzer found the queue's circuit open): analysis is interrupted and
    // the queue may restart the bridge; nothing while the runtime is set up or repaired.
    asio::awaitable<void> handleBridgeDied();
    // The worker answers: analysis is back, and the menu says so when it showed the degraded status.
    void clearDegradedStateIfNeeded();
    // The statistics timer's probe: whether the bridge is ready; clears the degraded state when it
    // is. False once the start is gone.
    asio::awaitable<bool> isInferenceReady();

private:
    RecorderComponents& components_;
    LifecycleSurfaces& surfaces_;
    const RuntimeModels& models_;
    Circumstances circumstances_;
    LifetimeToken lifetime_;  // last: goes first
};

}  // namespace orvalen::app

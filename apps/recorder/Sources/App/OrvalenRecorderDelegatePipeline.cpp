// OrvalenRecorderDelegatePipeline.cpp: the pipeline start, the recorder's one way of (re)building
// what records and analyses: the teardown of what an earlier start built, the captures (through
// DisplayCaptures, which runs this start as one of its rebuilds), the analyzer's own database
// connections and, once the runtime is ready, the analysis side. It installs the handlers that keep
// the pipeline in step with the machine and the user (backpressure, a full disk, screen lock, sleep
// and wake, the user's pause) and sets the status.
//
// When the displays cannot be enumerated or there is none, the start says so and goes on without a
// capture, like a start whose every capture failed; whenever it ends with no capture the display
// retry follows, unless the screen comes back by itself and says so. Everything runs on the main
// actor; each failure is logged and shown as the status, and nothing is thrown.
#include <App/OrvalenRecorderDelegate.h>
#include <App/Pauses/CaptureWatermarks.h>

#include <Capture/StreamCaptureSettings.h>
#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>
#include <TopicBlocks/CompactorLogText.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace orvalen::app {
namespace {

// Developer mode, in which the sleep and wake hooks stay off: ORVALEN_DEV_MODE present with any
// value (an empty one too), or, without it, a recorder started from a terminal.
bool isDeveloperMode(bool standardInputIsTerminal) {
    if (settings::read(processEnvironment(), settings::kDevMode)) {
        return true;
    }
    return standardInputIsTerminal;
}

}  // namespace

asio::awaitable<void> OrvalenRecorderDelegate::startPipelineNow() {
    co_await tearDownPipeline();
    // The permission recheck's frame store: opened only now that no capture writes to the old one.
    if (std::exchange(reopenCaptureStore_, false) && !openCaptureStore()) {
        co_return;
    }

    capture::Backpressure* gate = components_.backpressure();
    if (components_.captureStore() == nullptr || gate == nullptr || !tray_) {
        co_return;
    }
    const bool displaysFound = co_await displays_.startCaptures();
    displays_.prepareCaptures();
    displays_.watchDisplayChangesOnce();
    if (!openAnalyzerStores()) {
        co_return;
    }

    const bool extractsEntities = wantsEntityExtractor();
    const std::optional<std::string> model = chosenModel();
    if (bootstrapOutcome() == BootstrapOutcome::success && model) {
        co_await buildAnalysisSide(*model, extractsEntities);
    } else {
        log(bootstrapOutcome() == BootstrapOutcome::success
                ? "[orvalen-recorder] Bootstrap succeeded but no local VLM model path is available "
                  "\u2014 capture-only mode active"
                : "[orvalen-recorder] Bootstrap incomplete \u2014 capture-only mode active; inference queue "
                  "will start after assets are ready");
        const bool noModel = bootstrapOutcome() == BootstrapOutcome::success;
        mirror_.update([noModel](status::RecorderFacts& facts) {
            facts.captureOnly = true;
            facts.noModel = facts.noModel || noModel;
        });
    }

    installPipelineHandlers();
    logCaptureSettings();
    // A start that ran clears an error that stopped the one before (the permission recheck's store).
    if (displaysFound) {
        mirror_.update([](status::RecorderFacts& facts) { facts.stoppingError.reset(); });
    }
    startOnboardingProbeLoopIfNeeded();
    tray_->onPauseResume = weakly([this](bool pause) { onUserPause(pause); });
    const auto displayCount = static_cast<std::int64_t>(components_.captures().size());
    tray_->startStatsTimer(
        *components_.captureStore(), displayCount,
        [alive = std::weak_ptr<void>(lifetime_), this]() -> std::int32_t {
            const bridge::PythonInferenceWorker* adapter =
                alive.lock() ? components_.bridgeAdapter() : nullptr;
            return adapter != nullptr ? adapter->bridgePID() : -1;
        },
        [alive = std::weak_ptr<void>(lifetime_), this] { return isInferenceReady(alive); });
    consoleViewModel_->updateDisplayCountTelemetry(displayCount);
    installSleepHooks();

    displays_.retryWithoutCapture();
}

asio::awaitable<void> OrvalenRecorderDelegate::tearDownPipeline() {
    if (aggregatorTask_) {
        aggregatorTask_->cancel();
        aggregatorTask_.reset();
    }
    // The captures one after another, the bridge, then the stores: observations, topic blocks, the
    // analyzer's frames, artifacts, entities.
    co_await components_.tearDownPipeline();
    // The capture count stays until the new captures are counted: a rebuild is no pause of its own.
    mirror_.update([](status::RecorderFacts& facts) {
        facts.analysisStarted = false;
        facts.bridgeReady = false;
    });
    removeSleepHooks();
}

bool OrvalenRecorderDelegate::openAnalyzerStores() {
    // Without either of these two the pipeline stops here, showing why.
    const auto openOrStop = [this](const std::function<void()>& open, const std::string& store,
                                   const std::string& status) {
        try {
            open();
            return true;
        } catch (const std::exception& error) {
            log("[orvalen-recorder] ERROR: Cannot open " + store + ": " + error.what());
            stopRecording(status);
            return false;
        }
    };
    if (!openOrStop([this] { components_.openObservationStore(); }, "observation store",
                    "Observation store error") ||
        !openOrStop([this] { components_.openAnalyzerFrameStore(); }, "analyzer frame store",
                    "Analyzer frame store error")) {
        return false;
    }
    try {
        components_.openEntityStore();
    } catch (const std::exception& error) {
        log(std::string("[orvalen-recorder] WARNING: Cannot open entity store: ") + error.what());
        log("[orvalen-recorder] Entity extraction will be disabled");
        components_.dropEntityStore();
    }
    return true;
}

void OrvalenRecorderDelegate::installPipelineHandlers() {
    capture::Backpressure& gate = *components_.backpressure();
    surfaces_.showMonitorParts(
        [&gate](status::PipelineMonitor::Parts& parts) { parts.backpressure = &gate; });
    gate.setOnPause(weakly([this] { onBackpressurePause(); }));
    gate.setOnResume(weakly([this] { onBackpressureResume(); }));
    capture::DiskRoomGate& diskRoom = components_.diskRoom();
    diskRoom.setOnPause(weakly(
        [this](std::int64_t freeBytes, std::int64_t neededBytes) { onDiskFull(freeBytes, neededBytes); }));
    diskRoom.setOnResume(weakly([this] { onDiskRoom(); }));

    capture::ScreenLockObserver& lockObserver =
        components_.replaceScreenLockObserver(platform_.screenLockSignals);
    lockObserver.setOnLock(weakly([this] { onScreenLock(); }));
    lockObserver.setOnUnlock(weakly([this] { onScreenUnlock(); }));
}

void OrvalenRecorderDelegate::logCaptureSettings() const {
    const CaptureWatermarks marks = CaptureWatermarks::fromEnvironment();
    const capture::StreamCaptureSettings settings =
        capture::StreamCaptureSettings::fromEnvironment(processEnvironment());
    log("[orvalen-recorder] Running. High-water=" + std::to_string(marks.high) +
        " Low-water=" + std::to_string(marks.low) + " Threshold=" + std::to_string(settings.pHashThreshold) +
        " QueueStreak=" + std::to_string(analysis::InferenceQueue::realtimeStreakSetting()) +
        " ChurnThreshold=" + std::to_string(settings.churnThreshold) + "/min ChurnInterval=" +
        topicblocks::decimalText(settings.churnThrottleIntervalSeconds) + "s ScreenLock=active");
}

void OrvalenRecorderDelegate::installSleepHooks() {
    if (isDeveloperMode(platform_.standardInputIsTerminal)) {
        log("[orvalen-recorder] Dev mode detected \u2014 sleep/wake hooks disabled");
        return;
    }
    platform_.sleepSignals.setHandler(weakly([this](capture::SleepEvent event) { onSleepEvent(event); }));
    sleepHooksInstalled_ = true;
    // Without a system bus nothing reports sleep: the line must not promise what the hooks cannot do.
    log(platform_.sleepSignals.canHear() ? "[orvalen-recorder] Sleep/wake hooks installed (daemon mode)"
                                         : "[orvalen-recorder] Sleep/wake hooks installed (daemon mode); no "
                                           "system bus reports sleep, so capture "
                                           "is not paused for it");
}

void OrvalenRecorderDelegate::removeSleepHooks() {
    if (sleepHooksInstalled_) {
        // Also lets a sleep that waits for us go ahead.
        platform_.sleepSignals.setHandler({});
        sleepHooksInstalled_ = false;
    }
}

}  // namespace orvalen::app

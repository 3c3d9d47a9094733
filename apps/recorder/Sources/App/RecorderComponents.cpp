#include "RecorderComponents.h"

#include <Capture/CaptureBackend.h>
#include <Capture/SystemEnergyPolicy.h>
#include <Bridge/BridgeLaunchExperimentConfig.h>
#include <Capture/UnrecordedFrameFiles.h>
#include <Foundation/Log.h>
#include <Foundation/SchedulingGroups.h>
#include <Platform/IdleTime.dbus.adapter.h>
#include <CaptureX11/IdleTime.xcb.adapter.h>
#include <Platform/PowerProfile.sysfs.adapter.h>
#include <Platform/PowerSupply.sysfs.adapter.h>
#include <Platform/ServiceManagerScopes.systemd.adapter.h>
#include <Platform/ThermalSensor.sysfs.adapter.h>

#include <QDBusConnection>

#include <future>
#include <stdexcept>
#include <string>
#include <utility>

#include <unistd.h>

namespace orvalen::app {

namespace {

// The user's idle time where the session keeps it: the X server in an X11 session; on Wayland,
// where no client sees the others' input (XWayland's idle counter only counts its own windows),
// what the desktop says over D-Bus.
std::unique_ptr<capture::IdleTime> sessionIdleTime() {
    if (capture::chooseCaptureBackend(processEnvironment()).backend == capture::CaptureBackend::wayland) {
        return std::make_unique<platform::DBusIdleTime>(QDBusConnection::sessionBus(),
                                                        QDBusConnection::systemBus());
    }
    return std::make_unique<platform::XcbIdleTime>();
}

// The machine's own readings: /sys for power and heat, the session for idle time.
std::unique_ptr<capture::EnergyPolicyProtocol> systemEnergyPolicy(Executor executor, TaskClock& clock) {
    capture::EnergySources sources;
    sources.powerSupply = std::make_unique<platform::SysfsPowerSupply>();
    sources.thermalSensor = std::make_unique<platform::SysfsThermalSensor>();
    sources.powerProfile = std::make_unique<platform::SysfsPowerProfile>();
    sources.idleTime = sessionIdleTime();
    return std::make_unique<capture::SystemEnergyPolicy>(std::move(executor), clock, std::move(sources));
}

}  // namespace

RecorderComponents::RecorderComponents(MainActor& mainActor, std::filesystem::path dataFolder,
                                       std::size_t poolThreads, std::unique_ptr<TaskClock> clock,
                                       DiskRoomReader diskRoom)
    : mainActor_(mainActor),
      dataFolder_(std::move(dataFolder)),
      runtime_(poolThreads),
      givenClock_(std::move(clock)),
      clock_(givenClock_ ? *givenClock_ : systemClock_),
      diskRoom_(dataFolder_ / "frames", std::move(diskRoom), runtime_.executor(), clock_, mainActor_) {}

RecorderComponents::~RecorderComponents() {
    // First nothing of ours may run any more; then the members go in reverse order of declaration,
    // the replaced parts first and the pool's io_context, with whatever it still holds, last.
    runtime_.shutDown();
}

store::FrameStore& RecorderComponents::openCaptureStore() {
    store::SQLiteFrameStore* previous = store_.get();
    store::FrameStore& opened = replace(store_, databasePath());
    if (previous != nullptr) {
        previous->close();
    }
    // Capture stores frames on the caller's actor, so none is half stored while this looks.
    try {
        if (const std::size_t removed = capture::removeUnrecordedFrameFiles(dataFolder_ / "frames", opened)) {
            log("[orvalen-recorder] Removed " + std::to_string(removed) +
                " frame file(s) that a crash left without their row");
        }
    } catch (const store::FrameStoreError& error) {
        log(std::string("[orvalen-recorder] Could not look for frame files without their row: ") +
            error.what());
    }
    return opened;
}

capture::Backpressure& RecorderComponents::createBackpressure(std::int64_t highWater, std::int64_t lowWater) {
    if (!store_) {
        throw std::logic_error("the backpressure gate needs the capture's frame store");
    }
    return replace(backpressure_, *store_, highWater, lowWater, runtime_.executor(), clock_, mainActor_);
}

store::ObservationStore& RecorderComponents::openObservationStore() {
    return replace(obsStore_, runtime_.executor(), databasePath());
}

store::FrameStore& RecorderComponents::openAnalyzerFrameStore() {
    return replace(analyzerFrameStore_, databasePath());
}

store::EntityStore& RecorderComponents::openEntityStore() {
    return replace(entityStore_, runtime_.executor(), databasePath());
}

entities::GLiNEREntityExtractor& RecorderComponents::createEntityExtractor(
    const std::filesystem::path& modelFolder) {
    // The model's work, like the bridge's: background work unless ORVALEN_BRIDGE_LAUNCH_QOS says otherwise.
    const auto qos = bridge::BridgeLaunchExperimentConfig::current(processEnvironment()).launchQoS;
    return replace(entityExtractor_, modelFolder.string(), entities::GLiNEREntityExtractor::kDefaultThreshold,
                   gliner2::hub::ModelHubOptions{}, systemClock(), Tracer::fromEnvironment(),
                   bridge::loweredScheduling(qos), schedulingGroupOf(::getpid()));
}

entities::EntityBackfiller& RecorderComponents::createEntityBackfiller() {
    if (!obsStore_ || !entityStore_ || !entityExtractor_) {
        throw std::logic_error(
            "the entity backfiller needs the observation store, the entity store and an extractor");
    }
    return replace(entityBackfiller_, runtime_.executor(), *obsStore_, *entityExtractor_, *entityStore_,
                   kBackfillBatchSize);
}

asio::awaitable<capture::ScreenCapture*> RecorderComponents::openScreen(ScreenOpener open) {
    if (!screen_) {
        screen_ =
            co_await asio::co_spawn(runtime_.executor(), callOpener(std::move(open)), asio::use_awaitable);
    }
    co_return screen_.get();
}

asio::awaitable<std::unique_ptr<capture::ScreenCapture>> RecorderComponents::callOpener(ScreenOpener open) {
    co_return open();
}

void RecorderComponents::closeScreen() {
    if (!captures_.empty()) {
        throw std::logic_error("the screen cannot close while captures use it");
    }
    screen_.reset();
}

capture::StreamCapture& RecorderComponents::startCapture(const capture::DisplayInfo& display) {
    if (!screen_ || !store_ || !backpressure_) {
        throw std::logic_error("a capture needs the screen, the capture's frame store and the gate");
    }
    capture::StreamCaptureParts parts{*screen_, *store_,    *backpressure_,      diskRoom_,
                                      clock_,   mainActor_, runtime_.executor(), dataFolder_ / "frames"};
    captures_.push_back(std::make_unique<capture::StreamCapture>(
        display, std::move(parts), capture::StreamCaptureSettings::fromEnvironment(processEnvironment())));
    return *captures_.back();
}

capture::ScreenLockObserver& RecorderComponents::replaceScreenLockObserver(
    capture::ScreenLockSignals& lockSignals) {
    screenLockObserver_.reset();
    screenLockObserver_ = std::make_unique<capture::ScreenLockObserver>(lockSignals, mainActor_);
    return *screenLockObserver_;
}

capture::ScreenParametersSignals& RecorderComponents::keepScreenParametersSignals(
    std::unique_ptr<capture::ScreenParametersSignals> signals) {
    screenParametersSignals_ = std::move(signals);
    return *screenParametersSignals_;
}

analysis::InferenceQueue& RecorderComponents::buildAnalysis(AnalysisSettings settings) {
    if (!obsStore_ || !analyzerFrameStore_) {
        throw std::logic_error(
            "the analysis side needs the observation store and the analyzer's frame store");
    }
    if (!serviceManager_) {
        serviceManager_ = std::make_unique<platform::SystemdServiceManagerScopes>();
    }
    auto adapter =
        bridge::PythonInferenceWorker::create(runtime_.executor(), settings.model, processEnvironment(),
                                              systemClock(), {}, {.serviceManager = serviceManager_.get()});
    auto policy = settings.energyPolicy ? std::move(settings.energyPolicy)
                                        : systemEnergyPolicy(runtime_.executor(), clock_);
    auto queue = std::make_unique<analysis::InferenceQueue>(
        runtime_.executor(), std::vector<analysis::InferenceWorker*>{adapter.get()},
        settings.maxRealtimeStreak, settings.maxRestartAttempts, settings.restartDelays, *policy, clock_,
        dataFolder_ / "last-bridge-error.json");
    analysis::FrameAnalyzer::Collaborators collaborators{*analyzerFrameStore_, *obsStore_, *queue};
    if (settings.entityExtractor != nullptr && entityStore_) {
        collaborators.entityExtractor = settings.entityExtractor;
        collaborators.entityStore = entityStore_.get();
    }
    auto analyzer = std::make_unique<analysis::FrameAnalyzer>(runtime_.executor(), collaborators,
                                                              settings.batchSize, clock_);
    retire(analyzer_);
    retire(inferenceQueue_);
    retire(bridgeAdapter_);
    retire(energyPolicy_);
    energyPolicy_ = std::move(policy);
    bridgeAdapter_ = std::move(adapter);
    inferenceQueue_ = std::move(queue);
    analyzer_ = std::move(analyzer);
    return *inferenceQueue_;
}

void RecorderComponents::stopCaptures() {
    for (const auto& capture : captures_) {
        capture->stop();
    }
    captures_.clear();
}

asio::awaitable<void> RecorderComponents::tearDownPipeline() {
    stopCaptures();
    if (inferenceQueue_) {
        co_await inferenceQueue_->stopWorkers();
    }
    if (obsStore_) {
        co_await obsStore_->close();
    }
    if (tbStore_) {
        co_await tbStore_->close();
    }
    if (analyzerFrameStore_) {
        analyzerFrameStore_->close();
    }
    if (artifactStore_) {
        co_await artifactStore_->close();
    }
    if (entityStore_) {
        co_await entityStore_->close();
    }
}

void RecorderComponents::cancelPendingInference() {
    if (inferenceQueue_) {
        asio::co_spawn(runtime_.executor(), inferenceQueue_->cancelAll(), LogUncaught{"[orvalen-recorder]"});
    }
}

bool RecorderComponents::closeForQuit(std::chrono::milliseconds bound) {
    // First, while the frame store is open: a capture keeps the small change it holds back.
    stopCaptures();
    if (inferenceQueue_) {
        inferenceQueue_->terminateWorkersSync();
    }
    if (store_) {
        store_->close();
    }
    if (analyzerFrameStore_) {
        analyzerFrameStore_->close();
    }
    // The promise is shared with the closing task, which may finish after this call gave up.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    asio::co_spawn(
        runtime_.executor(),
        closeActorStores(obsStore_.get(), tbStore_.get(), artifactStore_.get(), entityStore_.get()),
        [closed](std::exception_ptr) { closed->set_value(); });
    return done.wait_for(bound) == std::future_status::ready;
}

asio::awaitable<void> RecorderComponents::closeActorStores(store::ObservationStore* observations,
                                                           topicblocks::TopicBlockStore* topicBlocks,
                                                           store::ArtifactStore* artifacts,
                                                           store::EntityStore* entities) {
    if (observations != nullptr) {
        co_await observations->close();
    }
    if (topicBlocks != nullptr) {
        co_await topicBlocks->close();
    }
    if (artifacts != nullptr) {
        co_await artifacts->close();
    }
    if (entities != nullptr) {
        co_await entities->close();
    }
}

}  // namespace orvalen::app

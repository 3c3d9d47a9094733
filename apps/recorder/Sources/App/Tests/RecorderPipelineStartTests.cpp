// RecorderPipelineStartTests.cpp: the pipeline start and its teardown, the start-up's asset task and
// the once-only inference start, through the delegate (RecorderDelegateFixture.h) on an Xvfb
// screen (the asset task's and the analysis start's own cases are RuntimeAssetTaskTests' and
// AnalysisStartTests'). Where analysis starts, the real model bridge runs with its built-in test backend,
// from an interpreter linked into the temporary home's managed environment.
#include "RecorderDelegateFixture.h"

#include <Capture/ScreenCapture.port.h>
#include <Setup/BootstrapPolicy.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/Eventually.h>
#include <RecorderTestSupport/DesktopXClient.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ScopedEnvironmentVariable;
using testing::contains;
using testing::containsInOrder;
using testing::countOf;
using testing::kDegradedStatus;
using testing::RecorderDelegateTest;

// Lines of `lines` from the first that starts with `first` on (all of them when none does).
std::vector<std::string> from(const std::vector<std::string>& lines, const std::string& first) {
    for (auto at = lines.begin(); at != lines.end(); ++at) {
        if (at->rfind(first, 0) == 0) {
            return {at, lines.end()};
        }
    }
    return lines;
}

// A screen with no display to capture. (An X server always has its screen, so this one stands in
// for a display server that has nothing to show, as a closed laptop lid can leave it.)
class ScreenWithoutDisplays final : public capture::ScreenCapture {
public:
    std::vector<capture::DisplayInfo> listDisplays() override { return {}; }
    std::optional<capture::BgraImage> grab(capture::DisplayId) override { return std::nullopt; }
};

// The frame-analysis model this computer's memory selects first (none on a small machine).
std::optional<std::string> modelForThisComputer() {
    const auto candidates =
        setup::BootstrapPolicy::frameAnalysisModelAssetIDs(OrvalenRecorderDelegate::getHostRamGB());
    return candidates.empty() ? std::nullopt : std::optional<std::string>(candidates.front());
}

// The delegate with the model bridge runnable: the interpreter in the managed environment's place,
// the bridge's built-in backend, its socket in the home.
class RecorderPipelineTest : public RecorderDelegateTest {
protected:
    RecorderPipelineTest()
        : testBackend_("ORVALEN_BRIDGE_PATH", ::orvalen::testing::bridgeTestBackendScript().string()),
          misbehaviour_("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", std::nullopt),
          socket_("ORVALEN_MLX_RECORDER_SOCKET", (home_.path() / "recorder-vlm.sock").string()) {
        fs::create_directories(python().parent_path());
        fs::create_symlink("/usr/bin/python3", python());
    }

    fs::path python() const { return home_.orvalenFolder() / "venv" / "bin" / "python3"; }
    // An installed model asset: a folder holding config.json.
    fs::path modelAsset(const std::string& id) {
        const fs::path folder = home_.orvalenFolder() / "assets" / "models" / id;
        home_.writeFile(fs::relative(folder / "config.json", home_.path()), "{}");
        return folder;
    }
    // The assets of a computer that can analyse: its frame-analysis model and the GLiNER2 model.
    setup::AssetMap readyAssets(const std::string& model) {
        return {{model, modelAsset(model)}, {"gliner-ner", modelAsset("gliner-ner")}};
    }

    ScopedEnvironmentVariable testBackend_;
    ScopedEnvironmentVariable misbehaviour_;
    ScopedEnvironmentVariable socket_;
};

TEST_F(RecorderPipelineTest, CapturesWithoutAnalysisUntilTheAssetsAreReadyThenStartsInferenceOnce) {
    const auto model = modelForThisComputer();
    if (!model) {
        GTEST_SKIP() << "no frame-analysis model fits this computer's memory";
    }
    runtimeProgressTexts_ = {"Downloading gliner-ner..."};
    launchAndStartUp();

    // Capture-only while the asset task works.
    EXPECT_TRUE(contains(recorderLines(),
                         "[orvalen-recorder] Bootstrap incomplete \u2014 capture-only mode active; "
                         "inference queue will start after assets are ready"));
    EXPECT_EQ(menuStatuses().back(), kDegradedStatus);
    EXPECT_TRUE(delegate().isAnalysisDegraded());
    EXPECT_EQ(delegate().components().captures().size(), 1u);
    EXPECT_EQ(delegate().components().inferenceQueue(), nullptr);
    pumpUntil([&] { return runtimeSetup_->calls.size() == 1; });
    EXPECT_EQ(runtimeSetup_->calls, std::vector<std::string>{"ensureAssets (lock held)"});
    EXPECT_TRUE(delegate().components().assetLock().isHeld());
    pumpUntil([&] { return testing::contains(journal_, "MB progress Downloading gliner-ner..."); });
    EXPECT_EQ(surfaces_.tray->pythonRows.back(), "Python: installing...");

    const setup::AssetMap assets = readyAssets(*model);
    runtimeSetup_->answerAssets(assets);
    pumpUntil([&] { return runtimeSetup_->calls.size() == 2; });
    EXPECT_EQ(runtimeSetup_->calls[1], "ensureVenv (lock held)");
    log_.clear();
    journal_.clear();
    runtimeSetup_->answerVenv(python());
    pumpUntil([&] {
        return contains(recorderLines(), "[orvalen-recorder] FrameAnalyzer registered with inference queue.");
    });
    settle();

    const std::string modelFolder = assets.at(*model).string();
    EXPECT_EQ(recorderLines(),
              (std::vector<std::string>{
                  "[orvalen-recorder] Python ready: " + python().string(),
                  "[orvalen-recorder] Starting inference with CDN model: " + modelFolder,
                  "[orvalen-recorder] Inference queue started (bridge loading in background).",
                  "[orvalen-recorder] FrameAnalyzer registered with inference queue.",
                  "[orvalen-recorder] Inference worker ready \u2014 clearing degraded state"}));
    EXPECT_TRUE(containsInOrder(journal_, {"MB progress ", "PM setParts", "MB setStatus running"}))
        << ::testing::PrintToString(journal_);
    EXPECT_TRUE(containsInOrder(surfaces_.tray->pythonRows,
                                {"Python: installing...", "Python: ready", "Python: loading"}))
        << ::testing::PrintToString(surfaces_.tray->pythonRows);
    EXPECT_EQ(delegate().bootstrapOutcome(), OrvalenRecorderDelegate::BootstrapOutcome::success);
    EXPECT_FALSE(delegate().isInstallingPython());
    EXPECT_FALSE(delegate().isAnalysisDegraded());
    EXPECT_FALSE(delegate().components().assetLock().isHeld()) << "the asset task let go of the lock";
    // The GLiNER asset's folder gave the analyzer its entity extractor, and a backfill.
    ASSERT_NE(delegate().components().entityExtractor(), nullptr);
    EXPECT_NE(delegate().components().entityBackfiller(), nullptr);
    ASSERT_NE(delegate().components().bridgeAdapter(), nullptr);
    EXPECT_EQ(surfaces_.tray->bridgeProcessIdReader(), delegate().components().bridgeAdapter()->bridgePID());
}

TEST_F(RecorderPipelineTest, TheAssetTaskReportsTheModelsItFoundAndWhatItMissed) {
    const auto model = modelForThisComputer();
    if (!model) {
        GTEST_SKIP() << "no frame-analysis model fits this computer's memory";
    }
    const std::string ram = std::to_string(OrvalenRecorderDelegate::getHostRamGB());
    const struct {
        const char* name;
        std::function<setup::AssetMap()> assets;
        std::vector<std::string> lines;  // after "Bootstrap assets resolved", up to "Python ready"
        std::vector<std::string> inferenceLines;
    } cases[] = {
        {"both models",
         [&] { return readyAssets(*model); },
         {"[orvalen-recorder] Bootstrap assets resolved: gliner-ner, " + *model,
          "[orvalen-recorder] Host RAM: " + ram + " GB",
          "[orvalen-recorder] \u2705 Selected VLM model: " + *model + " at " +
              (home_.orvalenFolder() / "assets" / "models" / *model).string(),
          "[orvalen-recorder] \u2705 GLiNER model resolved: " +
              (home_.orvalenFolder() / "assets" / "models" / "gliner-ner").string()},
         {"[orvalen-recorder] Starting inference with CDN model: " +
          (home_.orvalenFolder() / "assets" / "models" / *model).string()}},
        {"no model of either kind",
         [&] {
             // A model folder without config.json holds no model.
             const fs::path empty = home_.orvalenFolder() / "unfinished" / "qwen3.5-vlm-0.8b";
             fs::create_directories(empty);
             return setup::AssetMap{
                 {"python-deps", home_.orvalenFolder() / "assets" / "runtime" / "python-deps"},
                 {"qwen3.5-vlm-0.8b", empty}};
         },
         {"[orvalen-recorder] Bootstrap assets resolved: python-deps, qwen3.5-vlm-0.8b",
          "[orvalen-recorder] Host RAM: " + ram + " GB",
          "[orvalen-recorder] \u274C No CDN VLM model matched host RAM (" + ram + " GB)",
          "[orvalen-recorder] Available model assets: qwen3.5-vlm-0.8b",
          "[orvalen-recorder] \u274C GLiNER model not found in CDN assets"},
         {"[orvalen-recorder] WARNING: GLiNER model path missing \u2014 entity extraction disabled",
          "[orvalen-recorder] \u274C ERROR: No local VLM model available. Inference will not start."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetDelegate();
        journal_.clear();
        launchAndStartUp();
        log_.clear();
        runtimeSetup_->answerAssets(c.assets());
        runtimeSetup_->answerVenv(python());
        pumpUntil([&] { return !delegate().isInstallingPython(); });
        settle();
        // A start of analysis is let end before the next case ends this delegate: its last step
        // resumes on the main actor, which the test's delegates share, and would run there after its
        // delegate has gone (the program never ends its delegate while its main loop runs).
        if (delegate().components().inferenceQueue() != nullptr) {
            pumpUntil([&] {
                return contains(recorderLines(),
                                "[orvalen-recorder] FrameAnalyzer registered with inference queue.");
            });
        }
        std::vector<std::string> expected = c.lines;
        expected.push_back("[orvalen-recorder] Python ready: " + python().string());
        expected.insert(expected.end(), c.inferenceLines.begin(), c.inferenceLines.end());
        const std::vector<std::string> lines = recorderLines();
        ASSERT_GE(lines.size(), expected.size()) << ::testing::PrintToString(lines);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())),
                  expected);
    }
    // Without a model the recorder stays capture-only and says so.
    EXPECT_EQ(delegate().components().inferenceQueue(), nullptr);
    EXPECT_TRUE(delegate().isAnalysisDegraded());
    EXPECT_EQ(menuStatuses().back(), kDegradedStatus);
}

TEST_F(RecorderPipelineTest, APythonRepairAfterAFailedStartUpStartsTheAnalysisOnce) {
    const auto model = modelForThisComputer();
    if (!model) {
        GTEST_SKIP() << "no frame-analysis model fits this computer's memory";
    }
    const fs::path interpreter =
        home_.writeFile(".orvalen/assets/runtime/python-standalone/python/bin/python3", "#!/bin/sh\n");
    launchAndStartUp();
    // The assets are there, but the environment cannot be built: capture without analysis.
    const setup::AssetMap assets = readyAssets(*model);
    runtimeSetup_->answerAssets(assets);
    runtimeSetup_->failVenv(std::make_exception_ptr(std::runtime_error("disk full")));
    pumpUntil([&] { return !delegate().isInstallingPython(); });
    ASSERT_EQ(delegate().bootstrapOutcome(), OrvalenRecorderDelegate::BootstrapOutcome::failed);
    ASSERT_EQ(delegate().components().inferenceQueue(), nullptr);
    log_.clear();
    journal_.clear();

    surfaces_.tray->onRepairPython();
    pumpUntil([&] { return runtimeSetup_->calls.size() == 3; });
    EXPECT_EQ(runtimeSetup_->calls.back(), "ensureVenv (lock held)");
    // The environment is built again in the place of the one removed.
    EXPECT_FALSE(fs::exists(python()));
    fs::create_directories(python().parent_path());
    fs::create_symlink("/usr/bin/python3", python());
    runtimeSetup_->answerVenv(python());
    pumpUntil([&] {
        return contains(recorderLines(), "[orvalen-recorder] FrameAnalyzer registered with inference queue.");
    });
    settle();

    const std::vector<std::string> lines = recorderLines();
    EXPECT_TRUE(containsInOrder(
        lines,
        {"[orvalen-recorder] Compatible Python found: " + interpreter.string() + " \u2014 safe to repair",
         "[orvalen-recorder] Python repair succeeded: " + python().string(),
         "[orvalen-recorder] Repair: reusing existing asset paths",
         "[orvalen-recorder] Starting inference with CDN model: " + assets.at(*model).string(),
         "[orvalen-recorder] Inference queue started (bridge loading in background).",
         "[orvalen-recorder] FrameAnalyzer registered with inference queue."}))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(runtimeSetup_->calls.size(), 3u) << "the known assets are not fetched again";
    EXPECT_TRUE(containsInOrder(surfaces_.tray->pythonRows,
                                {"Python: error", "Python: repairing...", "Python: loading"}))
        << ::testing::PrintToString(surfaces_.tray->pythonRows);
    EXPECT_EQ(delegate().bootstrapOutcome(), OrvalenRecorderDelegate::BootstrapOutcome::success);
    EXPECT_NE(delegate().components().inferenceQueue(), nullptr);
    EXPECT_FALSE(delegate().components().assetLock().isHeld());

    // A second repair rebuilds again and leaves the running queue as it is.
    analysis::InferenceQueue* queue = delegate().components().inferenceQueue();
    runtimeSetup_->answerVenv(python());
    surfaces_.tray->onRepairPython();
    pumpUntil([&] { return contains(log_.messages(), "[InferenceQueue] Circuit breaker reset"); });
    settle();
    EXPECT_EQ(countOf(recorderLines(), "[orvalen-recorder] Python repair succeeded: " + python().string()),
              2u);
    EXPECT_EQ(delegate().components().inferenceQueue(), queue);
    EXPECT_EQ(countOf(recorderLines(),
                      "[orvalen-recorder] Inference queue started (bridge loading in background)."),
              1u);
}

TEST_F(RecorderPipelineTest, WhenTheAssetsAreReadyFirstThePipelineStartBuildsTheAnalysis) {
    const auto model = modelForThisComputer();
    if (!model) {
        GTEST_SKIP() << "no frame-analysis model fits this computer's memory";
    }
    // The pipeline start waits in its connection to the screen until the test lets it go on.
    std::promise<void> screenMayOpen;
    std::shared_future<void> mayOpen = screenMayOpen.get_future().share();
    std::atomic<bool> opening{false};
    openScreen_ = [&, mayOpen] {
        opening = true;
        mayOpen.wait();
        return std::make_unique<platform::XcbScreenCapture>(xvfb_.display());
    };
    delegate().start();
    pumpUntil([&] { return opening.load() && runtimeSetup_ != nullptr && !runtimeSetup_->calls.empty(); });
    runtimeSetup_->answerAssets(readyAssets(*model));
    runtimeSetup_->answerVenv(python());
    pumpUntil(
        [&] { return delegate().bootstrapOutcome() == OrvalenRecorderDelegate::BootstrapOutcome::success; });
    settle();
    EXPECT_TRUE(
        contains(recorderLines(), "[orvalen-recorder] Cannot start inference queue: stores not ready"));
    EXPECT_EQ(delegate().components().inferenceQueue(), nullptr);

    screenMayOpen.set_value();
    pumpUntil([&] { return delegate().hasFinishedStartUp(); });
    settle();
    const std::vector<std::string> lines = from(recorderLines(), "[orvalen-recorder] Found ");
    EXPECT_TRUE(containsInOrder(
        lines, {"[orvalen-recorder] Found 1 display(s). Starting capture for ALL.",
                "[orvalen-recorder] Inference queue started (bridge loading in background).",
                "[orvalen-recorder] FrameAnalyzer registered with inference queue.",
                "[orvalen-recorder] Running. High-water=500 Low-water=100 Threshold=4 "
                "QueueStreak=10 ChurnThreshold=20/min ChurnInterval=30.0s ScreenLock=active"}))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(countOf(recorderLines(),
                      "[orvalen-recorder] Inference queue started (bridge loading in background)."),
              1u);
    EXPECT_FALSE(
        contains(recorderLines(), "[orvalen-recorder] Starting inference with CDN model: " +
                                      (home_.orvalenFolder() / "assets" / "models" / *model).string()));
    EXPECT_EQ(menuStatuses().back(), "running");
    analysis::InferenceQueue* firstQueue = delegate().components().inferenceQueue();
    ASSERT_NE(firstQueue, nullptr);

    // A restart stops the bridge and the captures before anything is built again.
    log_.clear();
    runOnMain(delegate().startPipeline());
    settle();
    EXPECT_TRUE(
        containsInOrder(log_.messages(), {"[StreamCapture] Stopped.", "[InferenceQueue] All workers stopped",
                                          "[orvalen-recorder] Found 1 display(s). Starting capture for ALL.",
                                          "[orvalen-recorder] Inference queue started (bridge loading in "
                                          "background)."}))
        << ::testing::PrintToString(log_.messages());
    EXPECT_NE(delegate().components().inferenceQueue(), firstQueue);
}

TEST_F(RecorderDelegateTest, ARestartStopsEveryCaptureBeforeItStartsOnePerDisplay) {
    launchAndStartUp();
    ASSERT_EQ(delegate().components().captures().size(), 1u);
    ::orvalen::testing::DesktopXClient desktop(xvfb_.display());
    desktop.setMonitor("RIGHT-1", 320, 0, 320, 480);
    log_.clear();
    journal_.clear();

    runOnMain(delegate().startPipeline());
    settle();
    const std::vector<std::string> lines = log_.messages();
    EXPECT_TRUE(containsInOrder(lines, {"[StreamCapture] Stopped.",
                                        "[orvalen-recorder] Found 2 display(s). Starting capture for ALL."}))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(countOf(lines, "[StreamCapture] Stopped."), 1u);
    EXPECT_EQ(delegate().components().captures().size(), 2u);
    EXPECT_TRUE(containsInOrder(journal_, {"MB startStatsTimer 2", "VM updateDisplayCountTelemetry 2"}));
    // The sleep hooks are replaced, the display observer stays the one of the first start.
    EXPECT_EQ(countOf(recorderLines(), "[orvalen-recorder] Sleep/wake hooks installed (daemon mode)"), 1u);
    EXPECT_TRUE(sleepSignals_.handler);
    ASSERT_NE(screenParameters_, nullptr);
    EXPECT_TRUE(screenParameters_->handler);
    EXPECT_EQ(countOf(log_.messages(), "[ScreenLock] Observer registered"), 1u);
}

TEST_F(RecorderDelegateTest, PipelineStartsRunOneAtATime) {
    launchAndStartUp();
    log_.clear();
    // Two starts at once: the second comes while the first waits for its stores to close.
    std::atomic<int> ended{0};
    for (int start = 0; start < 2; ++start) {
        asio::co_spawn(delegate().components().mainExecutor(), delegate().startPipeline(),
                       [&](std::exception_ptr) { ++ended; });
    }
    pumpUntil([&] {
        return ended == 2 && countOf(recorderLines(),
                                     "[orvalen-recorder] Running. High-water=500 "
                                     "Low-water=100 Threshold=4 QueueStreak=10 "
                                     "ChurnThreshold=20/min ChurnInterval=30.0s "
                                     "ScreenLock=active") == 2;
    });
    settle();
    std::vector<std::string> order;
    for (const std::string& line : log_.messages()) {
        if (line == "[StreamCapture] Stopped." || line.rfind("[StreamCapture] Started", 0) == 0 ||
            line.rfind("[orvalen-recorder] Found ", 0) == 0) {
            order.push_back(line.substr(0, line.find(" \u2014")));
        }
    }
    EXPECT_EQ(
        order,
        (std::vector<std::string>{
            "[StreamCapture] Stopped.", "[orvalen-recorder] Found 1 display(s). Starting capture for ALL.",
            "[StreamCapture] Started", "[StreamCapture] Stopped.",
            "[orvalen-recorder] Found 1 display(s). Starting capture for ALL.", "[StreamCapture] Started"}));
    EXPECT_EQ(delegate().components().captures().size(), 1u);
}

TEST_F(RecorderDelegateTest, WithoutADisplayTheStartSaysSoGoesOnAndRetriesInThreeSeconds) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string line;
        std::string status;
        std::string retryLine;    // what the retry's handling finds
        std::string retryStatus;  // and shows
    } cases[] = {
        {"the screen cannot be reached",
         [&] {
             openScreen_ = [] {
                 return std::make_unique<platform::XcbScreenCapture>(":4242");  // no such server
             };
         },
         "[orvalen-recorder] ERROR: X11 capture unavailable: cannot connect to the X display :4242",
         "error(X11 capture unavailable)",
         "[orvalen-recorder] ERROR: Cannot re-enumerate displays: X11 capture unavailable: cannot connect to "
         "the "
         "X display :4242",
         "error(Display enumeration failed)"},
        {"no display at all", [&] { openScreen_ = [] { return std::make_unique<ScreenWithoutDisplays>(); }; },
         "[orvalen-recorder] ERROR: No displays found", "error(No displays found)",
         "[orvalen-recorder] WARNING: No displays found after change — will retry",
         "error(No displays found)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        launchAndStartUp();
        const std::vector<std::string> lines = from(recorderLines(), "[orvalen-recorder] Database ready");
        EXPECT_EQ(
            lines,
            (std::vector<std::string>{
                "[orvalen-recorder] Database ready", c.line,
                "[orvalen-recorder] WARNING: GLiNER model path missing \u2014 entity extraction disabled",
                "[orvalen-recorder] Bootstrap incomplete \u2014 capture-only mode active; inference "
                "queue will start after assets are ready",
                "[orvalen-recorder] Running. High-water=500 Low-water=100 Threshold=4 QueueStreak=10 "
                "ChurnThreshold=20/min ChurnInterval=30.0s ScreenLock=active",
                "[orvalen-recorder] Sleep/wake hooks installed (daemon mode)"}));
        // The error stays shown; the rest of the pipeline stands, with no capture. The console
        // learns from the state that analysis cannot run yet.
        EXPECT_EQ(menuStatuses().back(), c.status);
        ASSERT_TRUE(surfaces_.viewModel->recorder.has_value());
        EXPECT_EQ(surfaces_.viewModel->recorder->analysis, status::RecorderState::Analysis::preparing);
        EXPECT_TRUE(delegate().components().captures().empty());
        EXPECT_NE(delegate().components().observationStore(), nullptr);
        EXPECT_TRUE(containsInOrder(journal_, {"MB startStatsTimer 0", "VM updateDisplayCountTelemetry 0"}));
        EXPECT_TRUE(sleepSignals_.handler);
        ASSERT_NE(screenParameters_, nullptr);
        ASSERT_TRUE(screenParameters_->handler) << "the display observer is registered";

        EXPECT_TRUE(delegate().isDisplayRetryScheduled());
        clock_->advance(2900ms);
        settle();
        EXPECT_FALSE(contains(recorderLines(), "[orvalen-recorder] Retrying display enumeration..."));
        clock_->advance(100ms);
        pumpUntil(
            [&] { return contains(recorderLines(), "[orvalen-recorder] Retrying display enumeration..."); });
        // The retry's handling finds no display either, and retries again.
        pumpUntil([&] { return contains(recorderLines(), c.retryLine); });
        EXPECT_EQ(menuStatuses().back(), c.retryStatus);
        EXPECT_TRUE(delegate().isDisplayRetryScheduled());

        // A display change is handled at once, and finds the same.
        screenParameters_->handler();
        pumpUntil([&] { return countOf(recorderLines(), c.retryLine) == 2; });
        EXPECT_TRUE(contains(recorderLines(), "[orvalen-recorder] Display configuration changed"));
        resetDelegate();
        journal_.clear();
        log_.clear();
    }
}

TEST_F(RecorderDelegateTest, DeveloperModeLeavesTheSleepHooksOff) {
    const struct {
        const char* name;
        std::optional<std::string> devMode;
        bool terminal;
        bool hooks;
    } cases[] = {
        {"daemon", std::nullopt, false, true},
        {"ORVALEN_DEV_MODE empty", "", false, false},
        {"ORVALEN_DEV_MODE 0", "0", false, false},
        {"started from a terminal", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironmentVariable devMode("ORVALEN_DEV_MODE", c.devMode);
        standardInputIsTerminal_ = c.terminal;
        log_.clear();
        launchAndStartUp();
        EXPECT_EQ(contains(recorderLines(), "[orvalen-recorder] Sleep/wake hooks installed (daemon mode)"),
                  c.hooks);
        EXPECT_EQ(contains(recorderLines(),
                           "[orvalen-recorder] Dev mode detected \u2014 sleep/wake hooks disabled"),
                  !c.hooks);
        EXPECT_EQ(static_cast<bool>(sleepSignals_.handler), c.hooks);
        resetDelegate();
        sleepSignals_.handler = nullptr;
    }
}

// The real bridge, which closes its connection in the middle of the first request it gets.
class RecorderBridgeSlow : public RecorderPipelineTest {
protected:
    // Asks the readiness probe of the statistics timer, as the menu's refresh does.
    bool inferenceReady() { return runOnMain(surfaces_.tray->inferenceReadinessProbe()); }
    // Moves time a second at a time, letting the main actor run, until `line` is logged.
    void advanceUntilLogged(const std::string& line) {
        for (int second = 0; second < 120 && !contains(log_.messages(), line); ++second) {
            clock_->advance(1s);
            settle();
        }
        ASSERT_TRUE(contains(log_.messages(), line)) << line;
    }
};

TEST_F(RecorderBridgeSlow, ABridgeThatDiesDegradesAnalysisUntilItIsReadyAgain) {
    const auto model = modelForThisComputer();
    if (!model) {
        GTEST_SKIP() << "no frame-analysis model fits this computer's memory";
    }
    std::optional<ScopedEnvironmentVariable> dying(std::in_place, "ORVALEN_BRIDGE_TEST_MISBEHAVIOUR",
                                                   "close-mid-request");
    launchAndStartUp();
    runtimeSetup_->answerAssets(readyAssets(*model));
    runtimeSetup_->answerVenv(python());
    pumpUntil([&] {
        return contains(recorderLines(), "[orvalen-recorder] FrameAnalyzer registered with inference queue.");
    });
    pumpUntil([&] { return delegate().components().captureStore()->pendingFrameCount() >= 1; });
    ASSERT_EQ(menuStatuses().back(), "running");
    ASSERT_TRUE(::orvalen::testing::eventually([&] { return inferenceReady(); }, 30s))
        << "the bridge never got ready";

    // The analyzer's next cycle sends the frame; the bridge dies with it.
    journal_.clear();
    advanceUntilLogged(
        "[orvalen-recorder] Bridge died \u2014 InferenceQueue will attempt restart with backoff");
    settle();
    EXPECT_TRUE(delegate().isAnalysisDegraded());
    EXPECT_TRUE(containsInOrder(journal_, {"MB setStatus " + kDegradedStatus}))
        << ::testing::PrintToString(journal_);
    EXPECT_TRUE(containsInOrder(
        log_.messages(),
        {"[orvalen-recorder] Bridge died \u2014 InferenceQueue will attempt restart with backoff",
         "[InferenceQueue] Circuit breaker reset"}));
    EXPECT_FALSE(inferenceReady());
    EXPECT_EQ(menuStatuses().back(), kDegradedStatus) << "a probe that finds no ready bridge changes nothing";

    // The next bridge behaves. After its back-off the queue starts it again; once it is ready the
    // probe clears the degraded state, once.
    dying.reset();
    journal_.clear();
    advanceUntilLogged("[InferenceQueue] Worker restarted on attempt 1 \u2014 waiting for bridge to load");
    ASSERT_TRUE(::orvalen::testing::eventually([&] { return inferenceReady(); }, 30s))
        << "the new bridge never got ready";
    EXPECT_FALSE(delegate().isAnalysisDegraded());
    EXPECT_TRUE(containsInOrder(journal_, {"MB setStatus running"})) << ::testing::PrintToString(journal_);
    EXPECT_TRUE(inferenceReady());
    EXPECT_EQ(
        countOf(recorderLines(), "[orvalen-recorder] Inference worker ready \u2014 clearing degraded state"),
        2u)
        << "once after the start, once after the death";
}

}  // namespace
}  // namespace orvalen::app

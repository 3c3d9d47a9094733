// AnalysisStartTests.cpp: when analysis starts, and what a dying bridge and a worker ready again do
// to the recorder's state, without a bridge (LifecyclePartFixture.h): the facts set as the asset
// task, the repair and the pipeline would, the real stores opened in a migrated database where a
// case needs them. Building the analysis side over a real bridge is the delegate's pipeline tests'.
#include <App/AnalysisStart/AnalysisStart.h>

#include "LifecyclePartFixture.h"
#include "ScriptedFirstQuestionProbes.h"

#include <Status/Tests/RecordingFacts.h>
#include <Store/MigrationRunner.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

using status::RecorderFacts;
using Analysis = status::RecorderState::Analysis;

class AnalysisStartTest : public testing::LifecyclePartTest {
protected:
    void migrate() {
        store::MigrationRunner::run(components_.databasePath().string(),
                                    *store::MigrationRunner::resolveMigrationsDir());
    }
    void recordWith(const std::function<void(RecorderFacts&)>& change) {
        mirror_.update([&change](RecorderFacts& facts) {
            facts = status::testing::recordingFacts();
            change(facts);
        });
        journal_.clear();
        log_.clear();
    }

    RuntimeModels models_;
    bool settingUp_ = false;
    bool pipelineStartRunning_ = false;
    AnalysisStart start_{components_,
                         surfaces_,
                         models_,
                         {[this] { return settingUp_; }, [this] { return pipelineStartRunning_; }}};
};

TEST_F(AnalysisStartTest, ABridgeThatDiesInterruptsAnalysisOutsideASetUpOrARepair) {
    const struct {
        const char* name;
        bool settingUp;
        bool repairing;
        bool interrupts;
    } cases[] = {
        {"analysis running", false, false, true},
        {"while the asset task sets the runtime up", true, false, false},
        {"while Python is repaired", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recordWith([&c](RecorderFacts& facts) { facts.repairingPython = c.repairing; });
        settingUp_ = c.settingUp;
        runOnMain(start_.handleBridgeDied());
        EXPECT_EQ(recorderLines().empty(), !c.interrupts);
        if (c.interrupts) {
            EXPECT_EQ(recorderLines(),
                      std::vector<std::string>{"[orvalen-recorder] Bridge died \u2014 InferenceQueue "
                                               "will attempt restart with backoff"});
            EXPECT_EQ(mirror_.state().analysis, Analysis::interrupted);
            EXPECT_TRUE(start_.isDegraded());
            EXPECT_EQ(menuStatuses(),
                      std::vector<std::string>{"degraded(Capture running \u2014 analysis unavailable)"});
        } else {
            EXPECT_EQ(mirror_.state().analysis, c.repairing ? Analysis::preparing : Analysis::ready);
            EXPECT_TRUE(journal_.empty());
        }
    }
}

TEST_F(AnalysisStartTest, AWorkerReadyAgainClearsTheDegradedStateAndSaysSoOnlyWhereTheMenuShowedIt) {
    const std::string cleared = "[orvalen-recorder] Inference worker ready \u2014 clearing degraded state";
    const struct {
        const char* name;
        std::function<void(RecorderFacts&)> before;
        std::vector<std::string> lines;
        testing::Journal calls;
    } cases[] = {
        {"the bridge died while recording",
         [](RecorderFacts& facts) {
             facts.bridgeDied = true;
             facts.bridgeReady = false;
         },
         {cleared},
         {"MB setStatus running"}},
        // The menu showed the pause: nothing is said, the status stays, and the next resume is running.
        {"the bridge died while the user paused",
         [](RecorderFacts& facts) {
             facts.bridgeDied = true;
             facts.bridgeReady = false;
             facts.pauseReasons.insert(capture::PauseReason::user);
         },
         {},
         {}},
        {"the bridge was still loading", [](RecorderFacts& facts) { facts.bridgeReady = false; }, {}, {}},
        {"ready already: nothing", [](RecorderFacts&) {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recordWith(c.before);
        start_.clearDegradedStateIfNeeded();
        EXPECT_EQ(recorderLines(), c.lines);
        EXPECT_EQ(journal_, c.calls);
        EXPECT_FALSE(start_.isDegraded());
        EXPECT_EQ(mirror_.state().analysis, Analysis::ready);
        log_.clear();
        start_.clearDegradedStateIfNeeded();
        EXPECT_TRUE(recorderLines().empty()) << "said once";
    }
    EXPECT_FALSE(runOnMain(start_.isInferenceReady())) << "no queue: no worker to be ready";
}

TEST_F(AnalysisStartTest, AnalysisStartsOnlyOverOpenStoresWithTheRuntimeReadyAndNoPipelineStartUnderWay) {
    const std::string storesNotReady = "[orvalen-recorder] Cannot start inference queue: stores not ready";
    const std::string noModel =
        "[orvalen-recorder] \u274C ERROR: No local VLM model available. Inference will not start.";
    migrate();
    const struct {
        const char* name;
        RecorderFacts::Runtime runtime;
        bool storesOpen;
        bool pipelineStartRunning;
        std::vector<std::string> lines;
    } cases[] = {
        {"ready, the pipeline's stores not open yet",
         RecorderFacts::Runtime::ready,
         false,
         false,
         {storesNotReady}},
        {"the runtime is being set up", RecorderFacts::Runtime::preparing, true, false, {}},
        {"the runtime failed", RecorderFacts::Runtime::failed, true, false, {}},
        {"ready, a pipeline start builds it itself", RecorderFacts::Runtime::ready, true, true, {}},
        {"ready, no model for this computer", RecorderFacts::Runtime::ready, true, false, {noModel}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.storesOpen && components_.observationStore() == nullptr) {
            components_.openObservationStore();
            components_.openAnalyzerFrameStore();
        }
        recordWith([&c](RecorderFacts& facts) {
            facts.runtime = c.runtime;
            facts.analysisStarted = facts.bridgeReady = false;
        });
        pipelineStartRunning_ = c.pipelineStartRunning;
        runOnMain(start_.restart());
        EXPECT_EQ(recorderLines(), c.lines);
        EXPECT_EQ(components_.inferenceQueue(), nullptr);
        EXPECT_EQ(mirror_.facts().noModel, c.lines == std::vector<std::string>{noModel});
    }
    // Once a queue exists, nothing starts twice.
    testing::buildAnalysisForProbes(components_);
    analysis::InferenceQueue* queue = components_.inferenceQueue();
    log_.clear();
    runOnMain(start_.startIfNeeded());
    EXPECT_TRUE(recorderLines().empty());
    EXPECT_EQ(components_.inferenceQueue(), queue);
}

TEST_F(AnalysisStartTest, TheModelAndTheEntityExtractorAreTheOnesChosenOrTheOverride) {
    EXPECT_FALSE(start_.wantsEntityExtractor()) << "no entity store: silently none";
    EXPECT_EQ(start_.chosenModel(), std::nullopt);
    EXPECT_TRUE(recorderLines().empty());

    migrate();
    components_.openEntityStore();
    EXPECT_FALSE(start_.wantsEntityExtractor());
    EXPECT_EQ(recorderLines(),
              std::vector<std::string>{"[orvalen-recorder] WARNING: GLiNER model path missing "
                                       "\u2014 entity extraction disabled"});

    log_.clear();
    const ::orvalen::testing::ScopedEnvironmentVariable override("ORVALEN_VLM_MODEL", "");
    EXPECT_EQ(start_.chosenModel(), std::optional<std::string>(""));
    EXPECT_EQ(recorderLines(),
              std::vector<std::string>{"[orvalen-recorder] ORVALEN_VLM_MODEL override active: "});
}

}  // namespace
}  // namespace orvalen::app

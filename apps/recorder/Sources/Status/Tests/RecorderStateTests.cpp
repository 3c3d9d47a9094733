// RecorderStateTests.cpp: what the recorder's state makes of the facts its parts report, where no
// surface's words are asked: whether a repair of Python may help, the download's figures, access.
#include <Status/RecorderState.h>

#include "RecordingFacts.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvalen::status {
namespace {

using testing::recordingStateWith;

TEST(RecorderState, AFailedRepairIsOfferedAgainWhileAnalysisDoesNotRunAndNoFileIsMissing) {
    const struct {
        const char* name;
        std::function<void(RecorderFacts&)> change;
        bool repairHelps;
    } cases[] = {
        {"analysis runs", [](RecorderFacts&) {}, false},
        {"the environment could not be set up",
         [](RecorderFacts& f) { f.runtime = RecorderFacts::Runtime::failed; }, true},
        {"a repair failed, the bridge answers", [](RecorderFacts& f) { f.pythonRepairFailed = true; }, false},
        {"a repair failed, the bridge loads",
         [](RecorderFacts& f) {
             f.pythonRepairFailed = true;
             f.bridgeReady = false;
         },
         true},
        {"a repair failed, the bridge died",
         [](RecorderFacts& f) {
             f.pythonRepairFailed = true;
             f.bridgeReady = false;
             f.bridgeDied = true;
         },
         true},
        {"a repair failed and another runs",
         [](RecorderFacts& f) {
             f.pythonRepairFailed = true;
             f.bridgeReady = false;
             f.repairingPython = true;
         },
         false},
        {"a repair failed where the runtime files never came",
         [](RecorderFacts& f) {
             f.pythonRepairFailed = true;
             f.runtime = RecorderFacts::Runtime::failed;
             f.runtimeFilesMissing = "The runtime files could not be downloaded: no route";
         },
         false},
        {"a repair failed where no model fits",
         [](RecorderFacts& f) {
             f.pythonRepairFailed = true;
             f.noModel = true;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordingStateWith(c.change).repairHelps, c.repairHelps);
    }
}

TEST(RecorderState, ADownloadsFiguresAreCarriedWhileTheSetUpOrARepairPreparesAnalysis) {
    const setup::DownloadProgress download{"gliner-ner", 4'000'000, 880'000'000, std::nullopt, std::nullopt};
    const struct {
        const char* name;
        std::function<void(RecorderFacts&)> change;
        std::optional<setup::DownloadProgress> expected;
    } cases[] = {
        {"the set-up", [](RecorderFacts& f) { f.runtime = RecorderFacts::Runtime::preparing; }, download},
        {"a repair", [](RecorderFacts& f) { f.repairingPython = true; }, download},
        {"analysis runs", [](RecorderFacts&) {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecorderState state = recordingStateWith([&](RecorderFacts& f) {
            f.downloadProgress = download;
            c.change(f);
        });
        EXPECT_EQ(state.downloadProgress, c.expected);
    }
}

TEST(RecorderState, AccessIsGrantedOnlyWhenTheRecorderFoundIt) {
    using Access = RecorderFacts::Access;
    for (const Access access :
         {Access::unknown, Access::granted, Access::missing, Access::asking, Access::cancelled}) {
        SCOPED_TRACE(static_cast<int>(access));
        const RecorderState state = recordingStateWith([access](RecorderFacts& f) { f.access = access; });
        EXPECT_EQ(state.accessGranted, access == Access::granted);
        EXPECT_EQ(state.holds(NotRecordingReason::noAccess),
                  access == Access::missing || access == Access::asking || access == Access::cancelled);
    }
}

}  // namespace
}  // namespace orvalen::status

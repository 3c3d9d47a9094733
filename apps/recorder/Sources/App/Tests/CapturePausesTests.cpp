// CapturePausesTests.cpp: what pauses and resumes capture, as a part of its own
// (LifecyclePartFixture.h): each cause adds and removes only its own reason on every capture (the
// captures recorded in the journal), every surface says the state that follows, a sleep lets the
// computer go on once capture has paused, and a user's pause holds a restart of the recorder's own.
// No screen: RecorderPauseReasonsTests drive the same pauses through real captures and a real gate.
#include <App/Pauses/CapturePauses.h>

#include "LifecyclePartFixture.h"

#include <OrvalenFoundation/ResourceFolder.h>
#include <Status/Tests/RecordingFacts.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

using capture::PauseReason;
using capture::PauseReasons;
using testing::Journal;

class RecordingPauseTargets final : public PauseTargets {
public:
    explicit RecordingPauseTargets(Journal& journal) : journal_(journal) {}
    void pauseCaptures(PauseReason reason) override {
        journal_.push_back("CAP pause " + std::string(capture::describe(reason)));
    }
    void resumeCaptures(PauseReason reason) override {
        journal_.push_back("CAP resume " + std::string(capture::describe(reason)));
    }
    void hurryAnalysis() override { journal_.push_back("AN hurry"); }

private:
    Journal& journal_;
};

PauseReasons reasonSet(std::initializer_list<PauseReason> list) {
    PauseReasons set;
    for (const PauseReason reason : list) {
        set.insert(reason);
    }
    return set;
}

class CapturePausesTest : public testing::LifecyclePartTest {
protected:
    // One display recorded without analysis yet (capture-only): the menu shows the degraded status.
    CapturePausesTest() {
        mirror_.update([](status::RecorderFacts& facts) {
            facts = status::testing::recordingFacts();
            facts.analysisStarted = facts.bridgeReady = false;
            facts.captureOnly = true;
        });
        journal_.clear();
    }

    RecordingPauseTargets targets_{journal_};
    testing::FakeSleepSignals sleepSignals_;
    SelfRestart selfRestart_{executablePath(), {}, {}};
    CapturePauses pauses_{surfaces_, targets_, sleepSignals_, mainActor_, &selfRestart_};
};

TEST_F(CapturePausesTest, EachCauseHoldsOnlyItsOwnReasonAndEverySurfaceSaysWhatFollows) {
    const std::string degraded = "degraded(Capture running \u2014 analysis unavailable)";
    const struct Step {
        const char* name;
        std::function<void()> act;
        PauseReasons reasons;
        Journal captures;  // what every capture was told
        std::string shown;
        std::optional<std::string> fileReason;  // the status file's first reason
        bool userPauseKept;                     // what a restart of the recorder's own keeps
    } steps[] = {
        {"the user pauses",
         [&] { pauses_.onUserPause(true); },
         reasonSet({PauseReason::user}),
         {"CAP pause user"},
         "paused",
         "user",
         true},
        {"backpressure pauses too",
         [&] { pauses_.onBackpressurePause(); },
         reasonSet({PauseReason::user, PauseReason::backpressure}),
         {"CAP pause backpressure"},
         "paused",
         "user",
         true},
        {"backpressure resumes while the user's pause holds",
         [&] { pauses_.onBackpressureResume(); },
         reasonSet({PauseReason::user}),
         {"CAP resume backpressure"},
         "paused",
         "user",
         true},
        {"the screen locks",
         [&] { pauses_.onScreenLock(); },
         reasonSet({PauseReason::user, PauseReason::screenLock}),
         {"CAP pause screenLock"},
         "paused",
         "user",
         true},
        // A lock pauses recording as much as the user does, and every surface says so.
        {"the user resumes while locked",
         [&] { pauses_.onUserPause(false); },
         reasonSet({PauseReason::screenLock}),
         {"CAP resume user"},
         "paused",
         "screenLock",
         false},
        {"the screen unlocks",
         [&] { pauses_.onScreenUnlock(); },
         {},
         {"CAP resume screenLock"},
         degraded,
         std::nullopt,
         false},
        {"the computer goes to sleep",
         [&] {
             pauses_.onSleepEvent(capture::SleepEvent::willSleep);
             EXPECT_TRUE(journal_.empty()) << "the work waits for the main actor";
             mainActor_.runPending();
         },
         reasonSet({PauseReason::sleep}),
         {"CAP pause sleep"},
         "paused",
         "sleep",
         false},
        {"the computer wakes",
         [&] {
             pauses_.onSleepEvent(capture::SleepEvent::didWake);
             mainActor_.runPending();
         },
         {},
         {"CAP resume sleep", "AN hurry"},
         degraded,
         std::nullopt,
         false},
        // A full disk needs the person: every surface says how much room it needs.
        {"the disk is full",
         [&] { pauses_.onDiskFull(12'000'000, 250'000'000); },
         reasonSet({PauseReason::diskFull}),
         {"CAP pause diskFull"},
         "error(The disk of ~/.orvalen is full: free some room on it)",
         "diskFull",
         false},
        {"the gate tells a new figure: the captures already hold the reason",
         [&] {
             pauses_.onDiskFull(3'000'000, 250'000'000);
             EXPECT_EQ(monitor_.capture.diskFreeBytes, 3'000'000);
             EXPECT_EQ(monitor_.capture.diskNeededBytes, 250'000'000);
         },
         reasonSet({PauseReason::diskFull}),
         {},
         "error(The disk of ~/.orvalen is full: free some room on it)",
         "diskFull",
         false},
        {"the disk has room again",
         [&] {
             pauses_.onDiskRoom();
             EXPECT_FALSE(monitor_.capture.diskFreeBytes.has_value());
         },
         {},
         {"CAP resume diskFull"},
         degraded,
         std::nullopt,
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        journal_.clear();
        step.act();
        EXPECT_EQ(pauses_.reasons(), step.reasons);
        Journal told;  // of the journal, what the captures and the analysis were told
        std::copy_if(journal_.begin(), journal_.end(), std::back_inserter(told), [](const std::string& line) {
            return line.rfind("CAP ", 0) == 0 || line.rfind("AN ", 0) == 0;
        });
        EXPECT_EQ(told, step.captures);
        EXPECT_EQ(testing::describe(tray_.shown), step.shown);
        EXPECT_EQ(monitor_.capture.reason, step.fileReason);
        EXPECT_EQ(selfRestart_.userPaused(), step.userPauseKept);
    }
    EXPECT_EQ(sleepSignals_.readyCount, 1) << "the sleep waited until capture had paused";
    EXPECT_EQ(recorderLines(),
              (std::vector<std::string>{
                  "[orvalen-recorder] Screen locked \u2014 all captures paused",
                  "[orvalen-recorder] Screen unlocked \u2014 all captures resumed",
                  "[orvalen-recorder] System will sleep \u2014 pausing capture",
                  "[orvalen-recorder] System woke \u2014 resuming capture and resetting backoff"}));
}

// An unlock or a wake while the person paused resumes nothing: the log says what still holds capture
// (it said "all captures resumed").
TEST_F(CapturePausesTest, AnUnlockOrAWakeWhileOtherReasonsHoldSaysCaptureStaysPaused) {
    pauses_.onUserPause(true);
    pauses_.onScreenLock();
    pauses_.onScreenUnlock();
    pauses_.onSleepEvent(capture::SleepEvent::willSleep);
    mainActor_.runPending();
    pauses_.onSleepEvent(capture::SleepEvent::didWake);
    mainActor_.runPending();
    pauses_.onUserPause(false);
    pauses_.onScreenLock();
    pauses_.onSleepEvent(capture::SleepEvent::willSleep);
    mainActor_.runPending();
    pauses_.onScreenUnlock();
    EXPECT_EQ(pauses_.reasons(), reasonSet({PauseReason::sleep}));
    EXPECT_EQ(
        recorderLines(),
        (std::vector<std::string>{
            "[orvalen-recorder] Screen locked \u2014 all captures paused",
            "[orvalen-recorder] Screen unlocked \u2014 capture stays paused: you paused recording",
            "[orvalen-recorder] System will sleep \u2014 pausing capture",
            "[orvalen-recorder] System woke \u2014 capture stays paused: you paused recording; resetting "
            "backoff",
            "[orvalen-recorder] Screen locked \u2014 all captures paused",
            "[orvalen-recorder] System will sleep \u2014 pausing capture",
            "[orvalen-recorder] Screen unlocked \u2014 capture stays paused: the computer is asleep",
        }));
}

TEST_F(CapturePausesTest, ARestartThatKeptTheUsersPauseHoldsFromTheStartAndKeepsItForTheNextRestart) {
    pauses_.startPausedByUser();
    EXPECT_EQ(pauses_.reasons(), reasonSet({PauseReason::user}));
    EXPECT_TRUE(selfRestart_.userPaused());
    EXPECT_TRUE(journalEntries("CAP ").empty()) << "no capture runs yet: the ones made later start held";
    EXPECT_EQ(monitor_.capture, (statusfiles::PipelineSnapshot::CaptureSnapshot{"paused", "user", {"user"}}));
}

}  // namespace
}  // namespace orvalen::app

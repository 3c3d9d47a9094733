// Tests of the tray menu's look: the status and detail rows and the tooltip for the recorder's state
// and the onboarding, the badge, the items that mend access and a lost stream, the onboarding items,
// the Python row and the repair, and the pause item's title.
#include <Status/RecorderStateTexts.h>
#include <Status/Tests/RecordingFacts.h>
#include <Status/TrayPresentation.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace orvalen::status {
namespace {

using Status = TrayController::Status;
using Onboarding = TrayController::OnboardingMenuState;

using testing::recordingStateWith;

struct RowCase {
    const char* name;
    std::function<void(RecorderFacts&)> facts;
    Onboarding onboarding;
    std::string statusRow;
    std::optional<std::string> detailRow;
};

TEST(TrayPresentationTest, RowsAndTooltipFollowTheRecorderStateAndTheOnboarding) {
    const auto none = [](RecorderFacts&) {};
    const std::vector<RowCase> cases = {
        {"starting",
         [](RecorderFacts& f) {
             f.startUpReachedCapture = false;
             f.captures = 0;
             f.runtime = RecorderFacts::Runtime::preparing;
             f.runtimeProgress = "Downloading model 40%";
         },
         Onboarding::none(), "Starting up", "Downloading model 40%"},
        {"recording", none, Onboarding::none(), "Recording normally", {}},
        {"recording, model loading", [](RecorderFacts& f) { f.bridgeReady = false; }, Onboarding::none(),
         "Recording; analysis starting", "Python: loading"},
        {"recording, warming up", none, Onboarding::warmingUp(), "Learning recent work",
         "Keep working normally \u2014 Orvalen will be ready from the tray."},
        {"recording, ready", none, Onboarding::ready(), "Ready to answer",
         "Ask your first question from recent local context."},
        // The onboarding's rows say nothing while something else holds: a pause names itself.
        {"paused by the user while warming up",
         [](RecorderFacts& f) { f.pauseReasons.insert(capture::PauseReason::user); }, Onboarding::warmingUp(),
         "Paused by you", "Choose Resume Recording to record again"},
        {"screen locked", [](RecorderFacts& f) { f.pauseReasons.insert(capture::PauseReason::screenLock); },
         Onboarding::none(), "Paused: screen locked", "Recording resumes when you unlock the screen"},
        {"asleep", [](RecorderFacts& f) { f.pauseReasons.insert(capture::PauseReason::sleep); },
         Onboarding::none(), "Paused: computer asleep", "Recording resumes when the computer wakes"},
        {"backpressure",
         [](RecorderFacts& f) {
             f.pauseReasons.insert(capture::PauseReason::backpressure);
             f.framesWaiting = 204;
         },
         Onboarding::none(), "Paused: analysis catching up",
         "204 frames wait for analysis; resumes by itself"},
        {"access missing",
         [](RecorderFacts& f) {
             f.access = RecorderFacts::Access::missing;
             f.captures = 0;
         },
         Onboarding::setupRequired(), "Action needed", "Grant screen capture access"},
        {"stream lost", [](RecorderFacts& f) { f.streamLost = true; }, Onboarding::none(),
         "Paused: screen capture lost", "Orvalen reconnects by itself"},
        // A monitor left out needs the person more than analysis's progress does.
        {"a monitor not recorded",
         [](RecorderFacts& f) {
             f.monitorsNotRecorded = {"HDMI-A-1"};
             f.bridgeReady = false;
         },
         Onboarding::none(), "Recording; analysis starting",
         "HDMI-A-1 is not recorded: choose the monitors again"},
        {"analysis unavailable",
         [](RecorderFacts& f) {
             f.runtime = RecorderFacts::Runtime::failed;
             f.runtimeFilesMissing =
                 "The runtime files could not be downloaded: Could not "
                 "resolve host: a-very-long-host-name.example.invalid";
         },
         Onboarding::ready(), "Capture running \u2014 analysis unavailable",
         "The runtime files could not be downloaded: Could not resolve\u2026"},
        {"stopped", [](RecorderFacts& f) { f.stoppingError = "Database error"; }, Onboarding::warmingUp(),
         "Action needed", "Database error"},
    };
    for (const RowCase& row : cases) {
        SCOPED_TRACE(row.name);
        TrayState state;
        state.recorder = recordingStateWith(row.facts);
        state.onboarding = row.onboarding;
        const TrayPresentation look = presentTray(state);
        EXPECT_EQ(look.statusRow, row.statusRow);
        EXPECT_EQ(look.detailRow, row.detailRow);
        EXPECT_EQ(look.tooltip, "Orvalen: " + row.statusRow + (row.detailRow ? "\n" + *row.detailRow : ""));
        EXPECT_LE(look.detailRow.value_or("").size(), kTrayDetailLength + 2) << "a row never widens the menu";
    }
}

TEST(TrayPresentationTest, TheBadgeFollowsTheStatusUnlessTheOnboardingAsks) {
    const std::vector<std::tuple<Status, Onboarding, TrayBadge>> cases = {
        {Status::setup(), Onboarding::none(), TrayBadge::attention},
        {Status::running(), Onboarding::none(), TrayBadge::running},
        {Status::running(), Onboarding::warmingUp(), TrayBadge::warmingUp},
        {Status::running(), Onboarding::ready(), TrayBadge::ready},
        {Status::running(), Onboarding::setupRequired(), TrayBadge::attention},
        {Status::paused(), Onboarding::dismissedRecovery(true), TrayBadge::paused},
        // A pause shows itself through the first run: the warm-up's clock would hide it.
        {Status::paused(), Onboarding::warmingUp(), TrayBadge::paused},
        {Status::paused(), Onboarding::ready(), TrayBadge::paused},
        {Status::permissionNeeded(), Onboarding::setupRequired(), TrayBadge::attention},
        {Status::degraded("x"), Onboarding::ready(), TrayBadge::degraded},
        {Status::error("Disk full"), Onboarding::warmingUp(), TrayBadge::attention},
    };
    for (const auto& [status, onboarding, badge] : cases) {
        TrayState state;
        state.status = status;
        state.onboarding = onboarding;
        EXPECT_EQ(presentTray(state).badge, badge) << static_cast<int>(status.kind);
    }
}

TEST(TrayPresentationTest, MissingAccessOffersToAskAgainAndALostStreamARelaunch) {
    struct Case {
        const char* name;
        std::function<void(RecorderFacts&)> facts;
        MenuItemLook askForAccess;
        bool relaunch;
    };
    const Case cases[] = {
        {"recording", [](RecorderFacts&) {}, {"Grant Screen Capture Access\u2026", false, true}, false},
        {"missing",
         [](RecorderFacts& f) { f.access = RecorderFacts::Access::missing; },
         {"Grant Screen Capture Access\u2026", true, true},
         true},
        {"the dialog is up: nothing to ask",
         [](RecorderFacts& f) { f.access = RecorderFacts::Access::asking; },
         {"Grant Screen Capture Access\u2026", true, false},
         true},
        {"cancelled",
         [](RecorderFacts& f) { f.access = RecorderFacts::Access::cancelled; },
         {"Ask Again for Screen Capture Access\u2026", true, true},
         true},
        {"stream lost",
         [](RecorderFacts& f) { f.streamLost = true; },
         {"Grant Screen Capture Access\u2026", false, true},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayState state;
        state.recorder = recordingStateWith(c.facts);
        const TrayPresentation look = presentTray(state);
        EXPECT_EQ(look.askForAccess, c.askForAccess);
        EXPECT_EQ(look.relaunch.visible, c.relaunch);
    }
}

// While the screen cast leaves a monitor out, the menu offers the desktop's dialog to choose the
// monitors again: only while recording (a pause has its own words), and not while a dialog is up.
TEST(TrayPresentationTest, AMonitorNotRecordedOffersToChooseTheMonitorsAgain) {
    struct Case {
        const char* name;
        std::function<void(RecorderFacts&)> facts;
        MenuItemLook chooseMonitors;
    };
    const std::string title = "Choose Monitors to Record\u2026";
    const Case cases[] = {
        {"every monitor recorded", [](RecorderFacts&) {}, {title, false, true}},
        {"one left out", [](RecorderFacts& f) { f.monitorsNotRecorded = {"HDMI-A-1"}; }, {title, true, true}},
        {"two left out, unnamed",
         [](RecorderFacts& f) {
             f.monitorsNotRecorded = {"", ""};
         },
         {title, true, true}},
        {"the dialog is up",
         [](RecorderFacts& f) {
             f.monitorsNotRecorded = {"HDMI-A-1"};
             f.access = RecorderFacts::Access::asking;
         },
         {title, false, false}},
        {"paused by the user",
         [](RecorderFacts& f) {
             f.monitorsNotRecorded = {"HDMI-A-1"};
             f.pauseReasons.insert(capture::PauseReason::user);
         },
         {title, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayState state;
        state.recorder = recordingStateWith(c.facts);
        EXPECT_EQ(presentTray(state).chooseMonitors, c.chooseMonitors);
    }
}

// The same fact in the words of Health's Recording card, the first-run page and the log's state line:
// each monitor left out by its connector, or counted where the recorder cannot tell which it is.
TEST(RecorderStateTexts, AMonitorNotRecordedIsNamedWhileRecording) {
    const auto leftOut = [](std::vector<std::string> monitors) {
        return recordingStateWith([&monitors](RecorderFacts& f) { f.monitorsNotRecorded = monitors; });
    };
    const struct {
        std::vector<std::string> monitors;
        const char* text;
        const char* logLine;
    } cases[] = {
        {{"HDMI-A-1"},
         "HDMI-A-1 is not recorded",
         "[RecorderState] recording (HDMI-A-1 not recorded); analysis ready"},
        {{"DP-1", "HDMI-A-1"},
         "DP-1 and HDMI-A-1 are not recorded",
         "[RecorderState] recording (DP-1 and HDMI-A-1 not recorded); analysis ready"},
        {{"DP-1", "DP-2", "HDMI-A-1"},
         "DP-1, DP-2 and HDMI-A-1 are not recorded",
         "[RecorderState] recording (DP-1, DP-2 and HDMI-A-1 not recorded); analysis ready"},
        {{""},
         "1 monitor is not recorded",
         "[RecorderState] recording (1 monitor not recorded); analysis ready"},
        {{"DP-1", ""},
         "2 monitors are not recorded",
         "[RecorderState] recording (2 monitors not recorded); analysis ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const RecorderState state = leftOut(c.monitors);
        EXPECT_EQ(monitorsNotRecordedText(state), c.text);
        EXPECT_EQ(stateLogLine(state), c.logLine);
        EXPECT_EQ(captureRowWords(state).text, std::string("Screen capture running; ") + c.text);
        EXPECT_EQ(captureRowWords(state).emphasis, TextEmphasis::warning);
    }
    EXPECT_EQ(monitorsNotRecordedText(recordingStateWith([](RecorderFacts&) {})), std::nullopt);
    const StateCardWords card = recordingCardWords(leftOut({"DP-2", "HDMI-A-1"}));
    EXPECT_EQ(card.value, "Recording");
    EXPECT_EQ(card.emphasis, TextEmphasis::warning);
    EXPECT_EQ(
        card.detail,
        "DP-2 and HDMI-A-1 are not recorded: Choose Monitors shows your desktop's screen sharing dialog "
        "again. Your screen is recorded and analysed as you work.");
    EXPECT_EQ(stateLogLine(recordingStateWith([](RecorderFacts&) {})),
              "[RecorderState] recording; analysis ready");
    // Paused, nothing is recorded at all: the monitors left out are no news then.
    const RecorderState paused = recordingStateWith([](RecorderFacts& f) {
        f.monitorsNotRecorded = {"HDMI-A-1"};
        f.pauseReasons.insert(capture::PauseReason::user);
    });
    EXPECT_EQ(monitorsNotRecordedText(paused), std::nullopt);
    EXPECT_EQ(captureSection(paused).monitorsNotRecorded, std::vector<std::string>{});
    EXPECT_EQ(captureSection(leftOut({"HDMI-A-1"})).monitorsNotRecorded,
              std::vector<std::string>{"HDMI-A-1"});
}

// The repair item and the Python row follow the recorder's state: the set-up under way, the model
// loading, a repair and its outcome; where no repair of Python helps (the runtime files never came,
// no model fits), no repair is offered.
TEST(TrayPresentationTest, ThePythonRowAndTheRepairFollowTheRecorderState) {
    struct Case {
        const char* name;
        std::function<void(RecorderFacts&)> facts;
        std::string pythonRow;
        bool repair;
    };
    const Case cases[] = {
        {"ready", [](RecorderFacts&) {}, "Python: ready", false},
        {"the runtime being set up",
         [](RecorderFacts& f) {
             f.runtime = RecorderFacts::Runtime::preparing;
             f.runtimeProgress = "Downloading gliner-ner...";
         },
         "Python: installing...", false},
        {"set up, waiting for the pipeline's start",
         [](RecorderFacts& f) { f.analysisStarted = f.bridgeReady = false; }, "Python: ready", false},
        {"the model loading", [](RecorderFacts& f) { f.bridgeReady = false; }, "Python: loading", false},
        {"a repair under way", [](RecorderFacts& f) { f.repairingPython = true; }, "Python: repairing...",
         false},
        {"a repair that failed",
         [](RecorderFacts& f) {
             f.pythonRepairFailed = true;
             f.bridgeReady = false;
         },
         "Python: error", true},
        {"the environment failed", [](RecorderFacts& f) { f.runtime = RecorderFacts::Runtime::failed; },
         "Python: error", true},
        {"the runtime files never came",
         [](RecorderFacts& f) {
             f.runtime = RecorderFacts::Runtime::failed;
             f.runtimeFilesMissing = "The runtime files could not be downloaded: Could not connect to server";
         },
         "Python: error", false},
        {"a repair that failed while the runtime files are missing",
         [](RecorderFacts& f) {
             f.runtime = RecorderFacts::Runtime::failed;
             f.runtimeFilesMissing = "The runtime files could not be downloaded: Could not connect to server";
             f.pythonRepairFailed = true;
         },
         "Python: error", false},
        {"no model fits", [](RecorderFacts& f) { f.noModel = true; }, "Python: ready", false},
        {"the model stopped",
         [](RecorderFacts& f) {
             f.bridgeReady = false;
             f.bridgeDied = true;
         },
         "Python: error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayState state;
        state.recorder = recordingStateWith(c.facts);
        EXPECT_EQ(trayPythonRow(state.recorder), c.pythonRow);
        EXPECT_EQ(presentTray(state).repairPython,
                  (MenuItemLook{"Repair Python Environment", c.repair, c.repair}));
    }
}

struct OnboardingCase {
    Onboarding onboarding;
    MenuItemLook ask;
    MenuItemLook skip;
    MenuItemLook agentMemory;
};

TEST(TrayPresentationTest, OnboardingItemsFollowTheOnboardingState) {
    const MenuItemLook hiddenAsk{"Ask first question\u2026", false, false};
    const MenuItemLook hiddenSkip{"Skip First-Run Page", false, false};
    const MenuItemLook hiddenMemory{"Agent Memory\u2026", false, false};
    const std::vector<OnboardingCase> cases = {
        {Onboarding::none(), hiddenAsk, hiddenSkip, hiddenMemory},
        {Onboarding::setupRequired(), hiddenAsk, {"Skip First-Run Page", true, true}, hiddenMemory},
        {Onboarding::warmingUp(), hiddenAsk, {"Skip First-Run Page", true, true}, hiddenMemory},
        {Onboarding::ready(),
         {"Ask first question\u2026", true, true},
         {"Dismiss first question", true, true},
         hiddenMemory},
        {Onboarding::dismissedRecovery(true),
         {"Try first question\u2026", true, true},
         hiddenSkip,
         {"Agent Memory\u2026", true, true}},
        {Onboarding::dismissedRecovery(false), hiddenAsk, hiddenSkip, {"Agent Memory\u2026", true, true}},
    };
    for (const OnboardingCase& row : cases) {
        TrayState state;
        state.status = Status::running();
        state.onboarding = row.onboarding;
        state.canAskFirstQuestion = state.canSkipOnboarding = state.canOpenLearningCenter = true;
        const TrayPresentation look = presentTray(state);
        EXPECT_EQ(look.askFirstQuestion, row.ask) << static_cast<int>(row.onboarding.kind);
        EXPECT_EQ(look.skipFirstQuestion, row.skip) << static_cast<int>(row.onboarding.kind);
        EXPECT_EQ(look.agentMemory, row.agentMemory) << static_cast<int>(row.onboarding.kind);
    }
}

TEST(TrayPresentationTest, ItemsWithoutTheirActionStayDisabled) {
    TrayState state;
    state.onboarding = Onboarding::ready();
    const TrayPresentation look = presentTray(state);
    EXPECT_EQ(look.openWindow, (MenuItemLook{"Open Orvalen\u2026", true, false}));
    EXPECT_FALSE(look.askFirstQuestion.enabled);
    EXPECT_FALSE(look.skipFirstQuestion.enabled);

    state.canOpenWindow = true;
    EXPECT_TRUE(presentTray(state).openWindow.enabled);
}

TEST(TrayPresentationTest, PauseItemTitleFollowsTheUsersPauseAndIsEnabledUnlessRecordingStopped) {
    struct Case {
        const char* name;
        std::function<void(RecorderFacts&)> facts;
        bool enabled;
    };
    const Case cases[] = {
        {"recording", [](RecorderFacts&) {}, true},
        {"starting", [](RecorderFacts& f) { f.startUpReachedCapture = false; }, true},
        {"access missing", [](RecorderFacts& f) { f.access = RecorderFacts::Access::missing; }, true},
        {"backpressure", [](RecorderFacts& f) { f.pauseReasons.insert(capture::PauseReason::backpressure); },
         true},
        {"analysis unavailable", [](RecorderFacts& f) { f.runtime = RecorderFacts::Runtime::failed; }, true},
        {"stopped by an error", [](RecorderFacts& f) { f.stoppingError = "Database error"; }, false},
    };
    for (const Case& c : cases) {
        for (const bool userPaused : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (userPaused ? ", paused by the user" : ""));
            TrayState state;
            state.recorder = recordingStateWith([&](RecorderFacts& facts) {
                c.facts(facts);
                if (userPaused) {
                    facts.pauseReasons.insert(capture::PauseReason::user);
                }
            });
            const MenuItemLook pause = presentTray(state).pauseResume;
            EXPECT_EQ(pause.title, userPaused ? "\u25B6  Resume Recording" : "\u23F8  Pause Recording");
            EXPECT_EQ(pause.enabled, c.enabled);
            EXPECT_TRUE(pause.visible);
        }
    }
}

TEST(TrayPresentationTest, DeveloperModeAddsTheDebugSectionAndTitle) {
    TrayState state;
    EXPECT_EQ(presentTray(state).title, "Orvalen");
    EXPECT_FALSE(presentTray(state).debugSectionVisible);
    state.developerMode = true;
    EXPECT_EQ(presentTray(state).title, "Orvalen [DEV]");
    EXPECT_TRUE(presentTray(state).debugSectionVisible);
}

}  // namespace
}  // namespace orvalen::status

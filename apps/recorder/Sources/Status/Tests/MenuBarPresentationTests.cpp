// Tests of the tray menu's look: the status and detail rows and the badge for each status and
// onboarding state, the onboarding items, the Python word's display and the pause item's title.
#include <Status/MenuBarPresentation.h>

#include <gtest/gtest.h>

#include <vector>

namespace orvalen::status {
namespace {

using Status = MenuBarController::Status;
using Onboarding = MenuBarController::OnboardingMenuState;

struct RowCase {
    const char* name;
    Status status;
    Onboarding onboarding;
    std::optional<std::string> python;
    std::optional<std::string> progress;
    std::string statusRow;
    std::optional<std::string> detailRow;
    MenuBarBadge badge;
};

TEST(MenuBarPresentationTest, RowsAndBadgeFollowStatusOnboardingAndPython) {
    const std::vector<RowCase> cases = {
        {"setup", Status::setup(), Onboarding::none(), {}, {}, "Action needed", {}, MenuBarBadge::attention},
        {"setup with progress",
         Status::setup(),
         Onboarding::none(),
         {},
         "Downloading model 40%",
         "Action needed",
         "Downloading model 40%",
         MenuBarBadge::attention},
        {"running",
         Status::running(),
         Onboarding::none(),
         {},
         {},
         "Recording normally",
         {},
         MenuBarBadge::running},
        {"running, python ready",
         Status::running(),
         Onboarding::none(),
         "ready",
         {},
         "Recording normally",
         {},
         MenuBarBadge::running},
        {"running, python loading",
         Status::running(),
         Onboarding::none(),
         "loading",
         {},
         "Recording normally",
         "Python: loading",
         MenuBarBadge::running},
        {"running, python error",
         Status::running(),
         Onboarding::none(),
         "error",
         {},
         "Action needed",
         "Python: error",
         MenuBarBadge::running},
        {"running, warming up",
         Status::running(),
         Onboarding::warmingUp(),
         {},
         {},
         "Learning recent work",
         "Keep working normally \u2014 Orvalen will be ready from the tray.",
         MenuBarBadge::warmingUp},
        {"running, ready",
         Status::running(),
         Onboarding::ready(),
         "error",
         {},
         "Ready to answer",
         "Ask your first question from recent local context.",
         MenuBarBadge::ready},
        {"running, setup required",
         Status::running(),
         Onboarding::setupRequired(),
         {},
         {},
         "Recording normally",
         {},
         MenuBarBadge::attention},
        {"paused", Status::paused(), Onboarding::none(), {}, {}, "Paused", {}, MenuBarBadge::paused},
        {"paused, python error",
         Status::paused(),
         Onboarding::none(),
         "error",
         {},
         "Action needed",
         "Python: error",
         MenuBarBadge::paused},
        {"paused, dismissed",
         Status::paused(),
         Onboarding::dismissedRecovery(true),
         {},
         {},
         "Paused",
         {},
         MenuBarBadge::paused},
        {"permission",
         Status::permissionNeeded(),
         Onboarding::setupRequired(),
         {},
         {},
         "Action needed",
         "Grant screen capture access",
         MenuBarBadge::attention},
        // The status row shows the message; the detail row does not repeat it.
        {"degraded",
         Status::degraded("Analysis unavailable"),
         Onboarding::ready(),
         {},
         {},
         "Analysis unavailable",
         {},
         MenuBarBadge::degraded},
        {"degraded, blank message",
         Status::degraded("  "),
         Onboarding::none(),
         {},
         {},
         "  ",
         {},
         MenuBarBadge::degraded},
        {"error",
         Status::error(" Disk full "),
         Onboarding::warmingUp(),
         {},
         {},
         "Action needed",
         "Disk full",
         MenuBarBadge::attention},
    };
    for (const RowCase& row : cases) {
        MenuBarState state;
        state.status = row.status;
        state.onboarding = row.onboarding;
        state.pythonStatus = row.python;
        state.setupProgress = row.progress;
        const MenuBarPresentation look = presentMenuBar(state);
        EXPECT_EQ(look.statusRow, row.statusRow) << row.name;
        EXPECT_EQ(look.detailRow, row.detailRow) << row.name;
        EXPECT_EQ(look.badge, row.badge) << row.name;
        EXPECT_EQ(look.relaunch.visible, row.status.kind == Status::Kind::permissionNeeded) << row.name;
        const bool repair = pythonStatusDisplay(row.python).kind == PythonStatusDisplay::Kind::needsRepair;
        EXPECT_EQ(look.repairPython, (MenuItemLook{"Repair Python Environment", repair, repair})) << row.name;
    }
}

TEST(MenuBarPresentationTest, AReasonNoRepairHelpsTakesThePlaceOfThePythonRepair) {
    const std::string reason = "The runtime files could not be downloaded: Could not connect to server";
    struct Case {
        const char* name;
        Status status;
        std::string statusRow;
        std::optional<std::string> detailRow;
    };
    const Case cases[] = {
        {"degraded", Status::degraded("Capture running \u2014 analysis unavailable"),
         "Capture running \u2014 analysis unavailable", reason},
        // The user's pause: recording is paused, and analysis still cannot run for the same reason.
        {"paused", Status::paused(), "Paused", reason},
        {"running", Status::running(), "Recording normally", {}},
        {"error", Status::error("Disk full"), "Action needed", "Disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuBarState state;
        state.status = c.status;
        state.pythonStatus = "error";
        state.analysisUnavailableReason = reason;
        const MenuBarPresentation look = presentMenuBar(state);
        EXPECT_EQ(look.statusRow, c.statusRow);
        EXPECT_EQ(look.detailRow, c.detailRow);
        EXPECT_EQ(look.repairPython, (MenuItemLook{"Repair Python Environment", false, false}));
    }
}

struct OnboardingCase {
    Onboarding onboarding;
    MenuItemLook ask;
    MenuItemLook skip;
    MenuItemLook agentMemory;
};

TEST(MenuBarPresentationTest, OnboardingItemsFollowTheOnboardingState) {
    const MenuItemLook hiddenAsk{"Ask first question\u2026", false, false};
    const MenuItemLook hiddenSkip{"Skip first question", false, false};
    const MenuItemLook hiddenMemory{"Agent Memory\u2026", false, false};
    const std::vector<OnboardingCase> cases = {
        {Onboarding::none(), hiddenAsk, hiddenSkip, hiddenMemory},
        {Onboarding::setupRequired(), hiddenAsk, {"Skip first question", true, true}, hiddenMemory},
        {Onboarding::warmingUp(), hiddenAsk, {"Skip first question", true, true}, hiddenMemory},
        {Onboarding::ready(), {"Ask first question\u2026", true, true}, {"Dismiss first question", true, true},
         hiddenMemory},
        {Onboarding::dismissedRecovery(true), {"Try first question\u2026", true, true}, hiddenSkip,
         {"Agent Memory\u2026", true, true}},
        {Onboarding::dismissedRecovery(false), hiddenAsk, hiddenSkip, {"Agent Memory\u2026", true, true}},
    };
    for (const OnboardingCase& row : cases) {
        MenuBarState state;
        state.status = Status::running();
        state.onboarding = row.onboarding;
        state.canAskFirstQuestion = state.canSkipOnboarding = state.canOpenLearningCenter = true;
        const MenuBarPresentation look = presentMenuBar(state);
        EXPECT_EQ(look.askFirstQuestion, row.ask) << static_cast<int>(row.onboarding.kind);
        EXPECT_EQ(look.skipFirstQuestion, row.skip) << static_cast<int>(row.onboarding.kind);
        EXPECT_EQ(look.agentMemory, row.agentMemory) << static_cast<int>(row.onboarding.kind);
    }
}

TEST(MenuBarPresentationTest, ItemsWithoutTheirActionStayDisabled) {
    MenuBarState state;
    state.onboarding = Onboarding::ready();
    const MenuBarPresentation look = presentMenuBar(state);
    EXPECT_EQ(look.openWindow, (MenuItemLook{"Open Orvalen\u2026", true, false}));
    EXPECT_FALSE(look.askFirstQuestion.enabled);
    EXPECT_FALSE(look.skipFirstQuestion.enabled);

    state.canOpenWindow = true;
    EXPECT_TRUE(presentMenuBar(state).openWindow.enabled);
}

TEST(MenuBarPresentationTest, PythonWordsMapToHiddenProgressOrRepair) {
    using Kind = PythonStatusDisplay::Kind;
    const std::vector<std::pair<std::optional<std::string>, PythonStatusDisplay>> cases = {
        {std::nullopt, {}},
        {"", {}},
        {"Ready", {}},
        {"\u2014", {}},
        {"loading", {Kind::progress, "Python: loading"}},
        {"Loading...", {Kind::progress, "Python: Loading..."}},
        {"installing...", {Kind::progress, "Python: installing..."}},
        {"repairing...", {Kind::progress, "Python: repairing..."}},
        {"error", {Kind::needsRepair, "Python: error"}},
        {"Python: loading", {Kind::needsRepair, "Python: loading"}},
        {"PYTHON: missing", {Kind::needsRepair, "PYTHON: missing"}},
    };
    for (const auto& [word, display] : cases) {
        EXPECT_EQ(pythonStatusDisplay(word), display) << word.value_or("(none)");
    }
    EXPECT_EQ(pythonStatusRow(std::nullopt), "Python: \u2014");
    EXPECT_EQ(pythonStatusRow("ready"), "Python: ready");
    EXPECT_EQ(pythonStatusRow("python: ok"), "python: ok");
}

TEST(MenuBarPresentationTest, PauseItemTitleFollowsTheUsersPauseAndIsEnabledOnlyWhereItCanAct) {
    const std::vector<std::pair<Status, bool>> cases = {
        {Status::running(), true},           {Status::paused(), true},  {Status::degraded("x"), true},
        {Status::setup(), false},            {Status::error("x"), false},
        {Status::permissionNeeded(), false},
    };
    for (const auto& [status, enabled] : cases) {
        for (const bool userPaused : {false, true}) {
            MenuBarState state;
            state.status = status;
            state.userPaused = userPaused;
            const MenuItemLook pause = presentMenuBar(state).pauseResume;
            EXPECT_EQ(pause.title, userPaused ? "\u25B6  Resume Recording" : "\u23F8  Pause Recording");
            EXPECT_EQ(pause.enabled, enabled) << static_cast<int>(status.kind);
            EXPECT_TRUE(pause.visible);
        }
    }
}

TEST(MenuBarPresentationTest, DeveloperModeAddsTheDebugSectionAndTitle) {
    MenuBarState state;
    EXPECT_EQ(presentMenuBar(state).title, "Orvalen");
    EXPECT_FALSE(presentMenuBar(state).debugSectionVisible);
    state.developerMode = true;
    EXPECT_EQ(presentMenuBar(state).title, "Orvalen [DEV]");
    EXPECT_TRUE(presentMenuBar(state).debugSectionVisible);
}

}  // namespace
}  // namespace orvalen::status

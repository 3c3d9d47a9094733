// MenuBarPresentation.cpp: the rows and items follow the first rule of each table below that
// applies; the badge follows the status, unless the onboarding asks for attention, warms up or is
// ready.
#include <Status/MenuBarPresentation.h>

#include <Language/ReplyText.h>

namespace orvalen::status {

namespace {

using Kind = MenuBarController::Status::Kind;
using Onboarding = MenuBarController::OnboardingMenuState::Kind;

bool startsWithPythonPrefix(std::string_view word) {
    return language::lowercased(word.substr(0, 7)) == "python:";
}

std::string statusRow(const MenuBarState& state, const PythonStatusDisplay& python) {
    const bool needsRepair = python.kind == PythonStatusDisplay::Kind::needsRepair;
    switch (state.status.kind) {
    case Kind::degraded:
        return state.status.message;
    case Kind::error:
    case Kind::setup:
    case Kind::permissionNeeded:
        return "Action needed";
    case Kind::paused:
        return needsRepair ? "Action needed" : "Paused";
    case Kind::running:
        if (state.onboarding.kind == Onboarding::ready) {
            return "Ready to answer";
        }
        if (state.onboarding.kind == Onboarding::warmingUp) {
            return "Learning recent work";
        }
        return needsRepair ? "Action needed" : "Recording normally";
    }
    return "Action needed";
}

std::optional<std::string> detailRow(const MenuBarState& state, const PythonStatusDisplay& python) {
    const Kind kind = state.status.kind;
    if (state.analysisUnavailableReason && (kind == Kind::degraded || kind == Kind::paused)) {
        return state.analysisUnavailableReason;
    }
    if (kind == Kind::running && state.onboarding.kind == Onboarding::ready) {
        return "Ask your first question from recent local context.";
    }
    if (kind == Kind::running && state.onboarding.kind == Onboarding::warmingUp) {
        return "Keep working normally \u2014 Orvalen will be ready from the tray.";
    }
    if (kind == Kind::permissionNeeded) {
        return "Grant screen capture access";
    }
    if (kind == Kind::setup || kind == Kind::running || kind == Kind::paused) {
        if (state.setupProgress) {
            return state.setupProgress;
        }
        if (python.kind != PythonStatusDisplay::Kind::hidden) {
            return python.text;
        }
        return std::nullopt;
    }
    std::string message(language::trimSpaces(state.status.message));
    // The status row shows a degraded status's message already.
    if (message.empty() || kind == Kind::degraded) {
        return std::nullopt;
    }
    return message;
}

MenuBarBadge badge(const MenuBarState& state) {
    switch (state.status.kind) {
    case Kind::degraded:
        return MenuBarBadge::degraded;
    case Kind::error:
    case Kind::permissionNeeded:
        return MenuBarBadge::attention;
    default:
        break;
    }
    switch (state.onboarding.kind) {
    case Onboarding::setupRequired:
        return MenuBarBadge::attention;
    case Onboarding::warmingUp:
        return MenuBarBadge::warmingUp;
    case Onboarding::ready:
        return MenuBarBadge::ready;
    default:
        break;
    }
    switch (state.status.kind) {
    case Kind::running:
        return MenuBarBadge::running;
    case Kind::paused:
        return MenuBarBadge::paused;
    default:
        return MenuBarBadge::attention;
    }
}

}  // namespace

PythonStatusDisplay pythonStatusDisplay(const std::optional<std::string>& word) {
    if (!word) {
        return {};
    }
    const std::string lower = language::lowercased(*word);
    if (lower.empty() || lower == "ready" || lower == "\u2014") {
        return {};
    }
    std::string text = startsWithPythonPrefix(*word) ? *word : "Python: " + *word;
    const bool progress =
        lower == "loading" || lower == "loading..." || lower == "installing..." || lower == "repairing...";
    return {progress ? PythonStatusDisplay::Kind::progress : PythonStatusDisplay::Kind::needsRepair,
            std::move(text)};
}

std::string pythonStatusRow(const std::optional<std::string>& word) {
    if (!word || word->empty()) {
        return "Python: \u2014";
    }
    return startsWithPythonPrefix(*word) ? *word : "Python: " + *word;
}

std::string_view describeCLISync(const setup::CLISyncStatus& status) {
    switch (status.kind) {
    case setup::CLISyncStatus::Kind::inSync:
        return "in sync";
    case setup::CLISyncStatus::Kind::outOfSync:
        return "OUT OF SYNC";
    case setup::CLISyncStatus::Kind::missingInstalled:
        return "missing installed";
    case setup::CLISyncStatus::Kind::missingBundled:
        return "missing bundled";
    }
    return "\u2014";
}

bool pauseItemEnabled(const MenuBarController::Status& status) {
    return status.kind == Kind::running || status.kind == Kind::paused || status.kind == Kind::degraded;
}

MenuBarPresentation presentMenuBar(const MenuBarState& state) {
    // A repair of Python cannot bring files that could not be downloaded: the reason stands in.
    const PythonStatusDisplay python =
        state.analysisUnavailableReason ? PythonStatusDisplay{} : pythonStatusDisplay(state.pythonStatus);
    MenuBarPresentation look;
    look.title = state.developerMode ? "Orvalen [DEV]" : "Orvalen";
    look.statusRow = statusRow(state, python);
    look.debugSectionVisible = state.developerMode;
    look.detailRow = detailRow(state, python);
    look.relaunch = {"Relaunch Orvalen", state.status.kind == Kind::permissionNeeded, true};
    const bool repair = python.kind == PythonStatusDisplay::Kind::needsRepair;
    look.repairPython = {"Repair Python Environment", repair, repair};
    look.askFirstQuestion = {"Ask first question\u2026", false, false};
    look.skipFirstQuestion = {"Skip first question", false, false};
    look.agentMemory = {"Agent Memory\u2026", false, false};
    look.openWindow = {"Open Orvalen\u2026", true, state.canOpenWindow};

    switch (state.onboarding.kind) {
    case Onboarding::none:
        break;
    case Onboarding::setupRequired:
    case Onboarding::warmingUp:
        look.skipFirstQuestion = {"Skip first question", true, state.canSkipOnboarding};
        break;
    case Onboarding::ready:
        look.askFirstQuestion = {"Ask first question\u2026", true, state.canAskFirstQuestion};
        look.skipFirstQuestion = {"Dismiss first question", true, state.canSkipOnboarding};
        break;
    case Onboarding::dismissedRecovery:
        if (state.onboarding.canAskFirstQuestion) {
            look.askFirstQuestion = {"Try first question\u2026", true, state.canAskFirstQuestion};
        }
        look.agentMemory = {"Agent Memory\u2026", true, state.canOpenLearningCenter};
        break;
    }

    look.pauseResume = {std::string(state.userPaused ? kResumeRecordingTitle : kPauseRecordingTitle), true,
                        pauseItemEnabled(state.status)};
    look.badge = badge(state);
    return look;
}

}  // namespace orvalen::status

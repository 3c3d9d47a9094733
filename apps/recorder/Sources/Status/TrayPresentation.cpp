// TrayPresentation.cpp: the rows and items follow the first rule of each table below that
// applies; the badge follows the status, unless the onboarding asks for attention, warms up or is
// ready while the recorder records.
#include <Status/TrayPresentation.h>

#include <Status/RecorderStateTexts.h>

namespace orvalen::status {

namespace {

using Kind = TrayController::Status::Kind;
using Onboarding = TrayController::OnboardingMenuState::Kind;

// Recording with analysis ready or loading: the onboarding may say what it waits for.
bool recordsNormally(const TrayState& state) {
    return state.recorder.capture == RecorderState::Capture::recording &&
           (state.recorder.analysis == RecorderState::Analysis::ready ||
            state.recorder.analysis == RecorderState::Analysis::starting);
}

std::string statusRow(const TrayState& state, const TrayStateWords& words) {
    if (recordsNormally(state)) {
        if (state.onboarding.kind == Onboarding::ready) {
            return "Ready to answer";
        }
        if (state.onboarding.kind == Onboarding::warmingUp) {
            return "Learning recent work";
        }
    }
    return words.status;
}

std::optional<std::string> detailRow(const TrayState& state, const TrayStateWords& words) {
    if (recordsNormally(state)) {
        if (state.onboarding.kind == Onboarding::ready) {
            return "Ask your first question from recent local context.";
        }
        if (state.onboarding.kind == Onboarding::warmingUp) {
            return "Keep working normally \u2014 Orvalen will be ready from the tray.";
        }
    }
    return words.detail;
}

TrayBadge badge(const TrayState& state) {
    switch (state.status.kind) {
        case Kind::degraded:
            return TrayBadge::degraded;
        case Kind::error:
        case Kind::permissionNeeded:
            return TrayBadge::attention;
        case Kind::paused:
            // Nothing is recorded: no warm-up or answer to come says more than that.
            return TrayBadge::paused;
        default:
            break;
    }
    switch (state.onboarding.kind) {
        case Onboarding::setupRequired:
            return TrayBadge::attention;
        case Onboarding::warmingUp:
            return TrayBadge::warmingUp;
        case Onboarding::ready:
            return TrayBadge::ready;
        default:
            break;
    }
    switch (state.status.kind) {
        case Kind::running:
            return TrayBadge::running;
        case Kind::paused:
            return TrayBadge::paused;
        default:
            return TrayBadge::attention;
    }
}

}  // namespace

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

bool pauseItemEnabled(const RecorderState& state) {
    return state.capture != RecorderState::Capture::stopped;
}

TrayPresentation presentTray(const TrayState& state) {
    TrayPresentation look;
    const TrayStateWords words = trayWords(state.recorder);
    look.title = state.developerMode ? "Orvalen [DEV]" : "Orvalen";
    look.statusRow = statusRow(state, words);
    look.debugSectionVisible = state.developerMode;
    look.detailRow = detailRow(state, words);
    if (look.detailRow) {
        look.detailRow = shortened(*look.detailRow, kTrayDetailLength);
    }
    look.tooltip = "Orvalen: " + look.statusRow + (look.detailRow ? "\n" + *look.detailRow : std::string());
    // A lost stream comes back by itself; when it does not, a relaunch asks the desktop afresh.
    const bool noAccess = state.recorder.holds(NotRecordingReason::noAccess);
    look.relaunch = {"Relaunch Orvalen", noAccess || state.recorder.holds(NotRecordingReason::streamLost),
                     true};
    look.askForAccess = {state.recorder.accessCancelled ? "Ask Again for Screen Capture Access\u2026"
                                                        : "Grant Screen Capture Access\u2026",
                         noAccess, !state.recorder.accessAsking};
    look.chooseMonitors = {"Choose Monitors to Record\u2026",
                           monitorsNotRecordedText(state.recorder).has_value(), !state.recorder.accessAsking};
    // A repair of Python cannot bring files that could not be downloaded: the detail names them.
    const bool repair = state.recorder.repairHelps;
    look.repairPython = {"Repair Python Environment", repair, repair};
    look.askFirstQuestion = {"Ask first question\u2026", false, false};
    look.skipFirstQuestion = {"Skip First-Run Page", false, false};
    look.agentMemory = {"Agent Memory\u2026", false, false};
    look.openWindow = {"Open Orvalen\u2026", true, state.canOpenWindow};

    switch (state.onboarding.kind) {
        case Onboarding::none:
            break;
        case Onboarding::setupRequired:
        case Onboarding::warmingUp:
            // No question is there to skip yet: the first-run page is.
            look.skipFirstQuestion = {"Skip First-Run Page", true, state.canSkipOnboarding};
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

    look.pauseResume = {std::string(state.recorder.holds(NotRecordingReason::user) ? kResumeRecordingTitle
                                                                                   : kPauseRecordingTitle),
                        true, pauseItemEnabled(state.recorder)};
    look.badge = badge(state);
    return look;
}

}  // namespace orvalen::status

#include "HealthPagePresenter.h"

#include <ConsolePages/ScreenCaptureAccessTexts.h>
#include <ConsolePages/StateEmphasisTone.h>
#include <Status/RecorderStateTexts.h>

namespace orvalen::console {

namespace {

bool isOutOfSync(const setup::CLISyncStatus& status) {
    return status.kind == setup::CLISyncStatus::Kind::outOfSync;
}

// The recorder's own words for its state on the two status cards and, while access is missing or a
// stream is lost, on the Permissions card and in an access card that asks again.
void applyRecorderState(const ConsoleViewModel& viewModel, HealthPageState& state) {
    const status::RecorderState& recorder = viewModel.recorderState();
    const status::StateCardWords recording = status::recordingCardWords(recorder);
    state.recordingValue = recording.value;
    state.recordingDetail = recording.detail;
    state.recordingTone = toneOf(recording.emphasis);
    const status::StateCardWords analysis = status::analysisCardWords(recorder);
    state.analysisValue = analysis.value;
    state.analysisDetail = analysis.detail;
    state.analysisTone = toneOf(analysis.emphasis);
    if (const auto permission = status::permissionCardWords(recorder)) {
        state.permissionValue = permission->value;
        state.permissionDetail = permission->detail;
        state.permissionTone = toneOf(permission->emphasis);
    }
    if (recorder.holds(status::NotRecordingReason::noAccess)) {
        const bool wayland = viewModel.captureBackend() == capture::CaptureBackend::wayland;
        state.showsAccessCard = true;
        state.needsAction = true;
        state.accessCardTitle =
            recorder.accessAsking ? "Your desktop's dialog is open" : "Screen capture access is missing";
        state.accessCardDetail =
            wayland
                ? (recorder.accessAsking
                       ? "Allow screen sharing in the dialog your desktop shows; recording starts at once."
                       : "Nothing is recorded until you allow screen sharing. Ask Again shows your desktop's "
                         "dialog once more.")
                : "Nothing is recorded until the X server lets Orvalen capture the screen. Check Again looks "
                  "once more.";
        state.accessButtonTitle = wayland ? "Ask Again" : "Check Again";
    }
    // A lost screen cast that does not come back by itself waits for the person.
    if (recorder.streamRemedy) {
        state.needsAction = true;
        if (state.overallTone == StatusTone::good) {
            state.overallLabel = "Action needed";
            state.overallTone = StatusTone::warning;
        }
    }
    if (const std::optional<std::string> monitors = status::monitorsNotRecordedText(recorder)) {
        state.showsMonitorsCard = true;
        state.needsAction = true;
        if (state.overallTone == StatusTone::good) {
            state.overallLabel = "Action needed";
            state.overallTone = StatusTone::warning;
        }
        state.monitorsCardTitle =
            recorder.monitorsNotRecorded.size() == 1 && !status::monitorsNotRecordedNames(recorder)
                ? "A monitor is not recorded"
                : *monitors;
        state.monitorsCardDetail =
            "Your desktop shares only the monitors chosen in its screen sharing dialog, and a monitor "
            "connected "
            "later is not among them. Choose Monitors shows the dialog again: select the monitors to record "
            "(some desktops share one at a time). Recording goes on meanwhile.";
    }
}

}  // namespace

HealthPageState healthPageState(const ConsoleViewModel& viewModel) {
    HealthPageState state{};
    const ScreenCaptureAccessState permission = viewModel.screenCaptureAccessState();
    const bool needsPermissionAction = permission == ScreenCaptureAccessState::needsAttention ||
                                       permission == ScreenCaptureAccessState::needsRelaunch;
    const std::optional<std::string> problem = viewModel.recordingProblem();
    const bool hasLastError = problem.has_value();
    const bool cliOutOfSync = isOutOfSync(viewModel.cliSyncStatus());

    const bool analysisUnavailable = viewModel.analysisUnavailableReason().has_value();
    state.needsAction = needsPermissionAction || viewModel.needsPythonRepair() || analysisUnavailable ||
                        hasLastError || cliOutOfSync;
    if (hasLastError) {
        state.overallLabel = "Needs attention";
    } else if (needsPermissionAction) {
        state.overallLabel = "Action needed";
    } else if (viewModel.needsPythonRepair()) {
        state.overallLabel = "Python repair";
    } else if (analysisUnavailable) {
        state.overallLabel = "Analysis unavailable";
    } else if (cliOutOfSync) {
        state.overallLabel = "CLI out of sync";
    } else {
        state.overallLabel = "Healthy";
    }
    state.overallTone =
        hasLastError ? StatusTone::critical : (state.needsAction ? StatusTone::warning : StatusTone::good);

    state.showsPermissionSettingsCard = permission == ScreenCaptureAccessState::needsAttention;
    state.showsRelaunchCard = permission == ScreenCaptureAccessState::needsRelaunch;
    state.showsPythonRepairCard = viewModel.needsPythonRepair();
    state.analysisUnavailableReason = viewModel.analysisUnavailableReason();
    if (state.analysisUnavailableReason) {
        const status::RecorderState& recorder = viewModel.recorderState();
        state.analysisUnavailableDetail = status::recordingWithoutAnalysisText(recorder);
        // No file that scripts/run makes gives this computer a model that fits it.
        if (recorder.analysisLacks == status::RecorderState::Lack::model) {
            state.analysisUnavailableTitle = "No model fits this computer";
        } else {
            // A build without runtime files tried no download: its headline says what it is.
            state.analysisUnavailableTitle =
                recorder.analysisAwaits == status::RecorderState::AnalysisAwaits::buildRuntimeFiles
                    ? "This build has no runtime files"
                    : "Runtime files could not be downloaded";
            state.analysisUnavailableDetail +=
                " Run scripts/run again when you are online: it makes the files from their public sources. "
                "Or set ORVALEN_ASSET_MANIFEST to files you host (see the README).";
        }
    }
    state.showsCLIOutOfSyncCard = cliOutOfSync;
    state.recentError = problem;

    if (const auto& download = viewModel.runtimeDownload()) {
        state.runtimeDownload.emplace("Downloading " + download->assetID, viewModel.runtimeDownloadText());
    }
    switch (permission) {
        case ScreenCaptureAccessState::checking:
            state.permissionValue = "Checking";
            state.permissionTone = StatusTone::neutral;
            state.permissionDetail =
                "Orvalen has not yet determined whether screen capture access needs attention.";
            break;
        case ScreenCaptureAccessState::needsAttention:
            state.permissionValue = "Needs attention";
            state.permissionTone = StatusTone::warning;
            state.permissionDetail =
                std::string(screenCaptureAccessTexts(viewModel.captureBackend()).healthDetail);
            break;
        case ScreenCaptureAccessState::needsRelaunch:
            state.permissionValue = "Relaunch required";
            state.permissionTone = StatusTone::warning;
            state.permissionDetail =
                "Screen capture access is granted, but Orvalen must relaunch before capture can start.";
            break;
        case ScreenCaptureAccessState::granted:
            state.permissionValue = "Granted";
            state.permissionTone = StatusTone::good;
            state.permissionDetail = "Screen capture access is available.";
            break;
    }

    applyRecorderState(viewModel, state);
    if (state.showsAccessCard) {
        state.showsPermissionSettingsCard = false;  // the access card says it, with its button
    }

    state.showsLearningNudge = viewModel.learningCenterAvailable();
    const std::optional<std::string>& updatedAt = viewModel.statsUpdatedAt();
    state.telemetryFreshness = updatedAt ? "Updated " + *updatedAt : std::string("Waiting\u2026");

    const std::optional<std::string>& offSearchPath = viewModel.cliLinkFolderOffSearchPath();
    const bool cliFound = viewModel.cliInstalled() && !offSearchPath;
    state.showsRecommendedSetup =
        !cliFound || !viewModel.anyAgentInstalled() || !viewModel.startAtLoginEnabled();
    state.showsAgentSkillCard = !viewModel.anyAgentInstalled();
    state.showsStartAtLoginCard = !viewModel.startAtLoginEnabled();
    state.cliCardTone = viewModel.cliRepairFeedbackIsError()
                            ? StatusTone::critical
                            : (cliFound ? StatusTone::good : StatusTone::neutral);
    state.cliReachabilityTone = cliFound ? StatusTone::good : StatusTone::neutral;
    if (viewModel.cliInstalled() && offSearchPath) {
        // Linked, in a folder a shell does not search yet: no repair mends that, a new login does.
        state.cliReachability = "Not on PATH yet";
        state.cliDetail =
            "The Orvalen CLI is linked in " + *offSearchPath +
            ", which is not on your PATH yet: log out and in again (a new login reads "
            "~/.profile, which adds that folder once it exists; a new terminal alone does not). "
            "Until then, run ~/.orvalen/bin/orvalen-query.";
    } else if (viewModel.cliInstalled()) {
        state.cliReachability = "Reachable";
        state.cliDetail =
            "The Orvalen CLI is currently reachable from standard PATH locations. Reinstall it "
            "here if you want to refresh the local copy or PATH link.";
    } else {
        state.cliReachability = "Not reachable";
        state.cliDetail =
            "Install or repair the Orvalen CLI so local terminal workflows can query your work "
            "memory.";
    }
    state.showsRepairProgress = viewModel.cliRepairInProgress();
    state.repairButtonTitle = viewModel.cliRepairInProgress() ? "Reinstalling CLI\u2026" : "Reinstall CLI";
    state.repairButtonEnabled = !viewModel.cliRepairInProgress() && static_cast<bool>(viewModel.onRepairCLI);
    if (!viewModel.cliRepairFeedbackMessage().empty()) {
        state.feedbackTone = viewModel.cliRepairFeedbackIsError() ? StatusTone::critical : StatusTone::good;
    }
    return state;
}

}  // namespace orvalen::console

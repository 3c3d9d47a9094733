// TrustCenterViewModel.cpp: construction, the recorder's status, telemetry, pipeline activity, the
// recommended set-up and the query-tool repair. Every public operation runs as one batch, so its
// observers hear of its changes once it is done; callbacks run after the batch.
#include "TrustCenterViewModel.h"

#include <ConsolePages/ScreenCaptureAccessTexts.h>
#include "TelemetryTexts.h"
#include "TrustCenterTexts.h"

#include <Foundation/Log.h>
#include <Language/ReplyText.h>
#include <Support/SupportText.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/WhiteSpace.h>

#include <exception>
#include <system_error>

namespace orvalen::console {

namespace {

// A probe that throws answers "no", as a failed file check does; the log says why.
bool ask(const std::function<bool()>& probe, const char* what) {
    if (!probe) {
        return false;
    }
    try {
        return probe();
    } catch (const std::exception& error) {
        log(std::string("[TrustCenterViewModel] Could not check ") + what + ": " + error.what());
        return false;
    }
}

// The probe's folder with the home folder written as "~", as the page shows paths; none when the
// probe is missing or fails.
std::optional<std::string> folderOffSearchPath(
    const std::function<std::optional<std::filesystem::path>()>& probe) {
    if (!probe) {
        return std::nullopt;
    }
    try {
        const std::optional<std::filesystem::path> folder = probe();
        if (!folder) {
            return std::nullopt;
        }
        try {
            return support::withHomeAsTilde(folder->string(), resolveHomeFolder());
        } catch (const HomeFolderError&) {
            return folder->string();
        }
    } catch (const std::exception& error) {
        log(std::string("[TrustCenterViewModel] Could not check the search path: ") + error.what());
        return std::nullopt;
    }
}

bool anyFileExists(const std::function<std::vector<std::filesystem::path>()>& paths) {
    if (!paths) {
        return false;
    }
    try {
        for (const std::filesystem::path& path : paths()) {
            std::error_code error;
            if (std::filesystem::exists(path, error)) {
                return true;  // the first one settles it
            }
        }
    } catch (const std::exception& error) {
        log(std::string("[TrustCenterViewModel] Could not check the agent skills: ") + error.what());
    }
    return false;
}

}  // namespace

TrustCenterViewModel::TrustCenterViewModel(UserDefaults& defaults, RecommendedSetupProbes probes,
                                           const Clock& clock,
                                           std::unique_ptr<LocalShortTimeFormatter> timeFormatter)
    : displayCount_(kUnavailableText),
      capturedFrameCount_(kUnavailableText),
      analyzedFrameCount_(kUnavailableText),
      pendingFrameCount_(kUnavailableText),
      recorderMemoryText_(kUnavailableText),
      bridgeMemoryText_(kUnavailableText),
      bridgeCPUText_(kUnavailableText),
      statsUpdatedAtText_(kUnavailableText),
      pipelineActivityText_(kUnavailableText),
      currentJobText_(kUnavailableText),
      bridgeStateText_(kUnavailableText),
      glinerStateText_(kUnavailableText),
      backfillStateText_(kUnavailableText),
      firstQuestionDetail_(texts::kFirstQuestionDetail),
      firstQuestionPrompt_(texts::kFirstQuestionPrompt),
      onboardingReadinessDetail_(texts::kWaitingForObservations),
      defaults_(defaults),
      probes_(std::move(probes)),
      clock_(clock),
      timeFormatter_(timeFormatter ? std::move(timeFormatter) : std::make_unique<LocalShortTimeFormatter>()) {
    const std::optional<std::string> stored = defaults_.string(kOnboardingOutcomeKey);
    onboardingOutcome_ =
        stored ? onboardingOutcomeFromRawValue(*stored).value_or(OnboardingOutcome::notCompleted)
               : OnboardingOutcome::notCompleted;
    if (onboardingOutcome_ != OnboardingOutcome::notCompleted) {
        onboardingStage_ = OnboardingStage::running;
    }
}

void TrustCenterViewModel::setNavigation(Navigation navigation) {
    notifier_.assign(navigation_, navigation, Property::navigation);
}

void TrustCenterViewModel::setCachedFirstQuestionAnswer(std::optional<CachedFirstQuestionAnswer> answer) {
    notifier_.assign(cachedFirstQuestionAnswer_, std::move(answer), Property::cachedFirstQuestionAnswer);
}

// --- Recorder status ------------------------------------------------------------------------------

void TrustCenterViewModel::setRecorderState(const status::RecorderState& state) {
    notifier_.assign(recorderState_, std::optional<status::RecorderState>(state), Property::recorderState);
}

void TrustCenterViewModel::setRunning(bool paused) {
    const Notifier::Batch batch(notifier_);
    hasRecorderStarted_ = true;
    isRecorderPaused_ = paused;
    notifier_.assign(permissionGranted_, true, Property::permissionGranted);
    notifier_.assign(needsPermissionAttention_, false, Property::needsPermissionAttention);
    notifier_.assign(needsPermissionRelaunch_, false, Property::needsPermissionRelaunch);
    notifier_.assign(lastErrorMessage_, std::optional<std::string>(), Property::lastErrorMessage);
    // Pausing or resuming says nothing new about Python.
    notifier_.assign(needsPythonRepair_, pythonRepairCanHelp(), Property::needsPythonRepair);
    applyHealthyTexts();
}

void TrustCenterViewModel::setPermissionNeeded() {
    const Notifier::Batch batch(notifier_);
    hasRecorderStarted_ = false;
    notifier_.assign(permissionGranted_, false, Property::permissionGranted);
    notifier_.assign(needsPermissionAttention_, true, Property::needsPermissionAttention);
    notifier_.assign(needsPermissionRelaunch_, false, Property::needsPermissionRelaunch);
    notifier_.assign(needsPythonRepair_, false, Property::needsPythonRepair);
    notifier_.assign(headline_, std::string("Screen capture access required"), Property::headline);
    notifier_.assign(detail_, std::string(screenCaptureAccessTexts(captureBackend_).needed),
                     Property::detail);
    notifier_.assign(recordingState_, std::string("Permission needed"), Property::recordingState);
    notifier_.assign(analysisStatusText_, std::string("Waiting for screen capture access"),
                     Property::analysisStatusText);
    notifier_.assign(lastErrorMessage_, std::optional<std::string>(), Property::lastErrorMessage);
}

void TrustCenterViewModel::setPermissionGranted() {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(permissionGranted_, true, Property::permissionGranted);
    notifier_.assign(needsPermissionAttention_, false, Property::needsPermissionAttention);
    notifier_.assign(needsPermissionRelaunch_, false, Property::needsPermissionRelaunch);
}

void TrustCenterViewModel::setPermissionRelaunchRequired() {
    const Notifier::Batch batch(notifier_);
    hasRecorderStarted_ = false;
    notifier_.assign(permissionGranted_, true, Property::permissionGranted);
    notifier_.assign(needsPermissionAttention_, true, Property::needsPermissionAttention);
    notifier_.assign(needsPermissionRelaunch_, true, Property::needsPermissionRelaunch);
    notifier_.assign(needsPythonRepair_, pythonRepairCanHelp(), Property::needsPythonRepair);
    notifier_.assign(headline_, std::string("Relaunch Orvalen to finish enabling capture"),
                     Property::headline);
    notifier_.assign(
        detail_,
        std::string(
            "Screen capture access is now granted, but Orvalen must relaunch before capture can start."),
        Property::detail);
    notifier_.assign(recordingState_, std::string("Relaunch required"), Property::recordingState);
    if (pythonState_ != PythonState::error) {
        notifier_.assign(analysisStatusText_, std::string("Waiting for relaunch after permission change"),
                         Property::analysisStatusText);
    }
    notifier_.assign(lastErrorMessage_, std::optional<std::string>(), Property::lastErrorMessage);
}

void TrustCenterViewModel::setError(std::optional<std::string> message) {
    const Notifier::Batch batch(notifier_);
    const bool hasText = message && !message->empty();
    if (hasText) {
        notifier_.assign(headline_, std::string("Orvalen needs attention"), Property::headline);
        notifier_.assign(detail_, *message, Property::detail);
    } else if (hasRecorderStarted_) {
        applyHealthyTexts();
    }
    notifier_.assign(lastErrorMessage_, std::move(message), Property::lastErrorMessage);
}

void TrustCenterViewModel::setSetupProgress(std::string_view message) {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(runtimeDownload_, std::optional<setup::DownloadProgress>(), Property::runtimeDownload);
    const std::string trimmed = trimWhiteSpace(message);
    if (trimmed.empty()) {
        if (hasRecorderStarted_) {
            applyHealthyTexts();
        }
        return;
    }
    notifier_.assign(headline_, std::string("Setting up Orvalen"), Property::headline);
    notifier_.assign(detail_, trimmed, Property::detail);
    notifier_.assign(analysisStatusText_, trimmed, Property::analysisStatusText);
    notifier_.assign(recordingState_, std::string("Setting up"), Property::recordingState);
    notifier_.assign(lastErrorMessage_, std::optional<std::string>(), Property::lastErrorMessage);
}

void TrustCenterViewModel::setPythonStatus(std::string_view status) {
    const Notifier::Batch batch(notifier_);
    const std::string trimmed = trimWhiteSpace(status);
    const std::string word = language::lowercased(trimmed);
    struct Row {
        std::string_view word;
        PythonState state;
        std::string_view pythonText;
        std::string_view analysisText;  // empty: decided below
    };
    static constexpr Row kRows[] = {
        {"installing...", PythonState::installing, "Installing Python environment",
         "Analysis setup in progress"},
        {"loading", PythonState::loading, "Loading analysis model", "Analysis warming up"},
        {"ready", PythonState::ready, "Python environment ready", ""},
        {"repairing...", PythonState::repairing, "Repairing Python environment",
         "Analysis repair in progress"},
        {"error", PythonState::error, "Python environment needs repair", "Analysis unavailable"},
        {"", PythonState::checking, "Checking Python environment", ""},
    };
    const Row* row = nullptr;
    for (const Row& candidate : kRows) {
        if (candidate.word == word) {
            row = &candidate;
            break;
        }
    }
    if (row == nullptr) {
        pythonState_ = PythonState::custom;
        pythonCustomText_ = trimmed;
        notifier_.assign(pythonStatusText_, trimmed, Property::pythonStatusText);
        notifier_.assign(analysisStatusText_, trimmed, Property::analysisStatusText);
        notifier_.assign(needsPythonRepair_, false, Property::needsPythonRepair);
        return;
    }
    if (analysisUnavailableReason_ && row->state == PythonState::error) {
        // The reason says more than "needs repair", and no repair would help. Shown again, as a
        // word of progress may have replaced it meanwhile.
        showAnalysisUnavailableReason();
        return;
    }
    pythonState_ = row->state;
    notifier_.assign(pythonStatusText_, std::string(row->pythonText), Property::pythonStatusText);
    notifier_.assign(needsPythonRepair_, row->state == PythonState::error, Property::needsPythonRepair);
    if (!row->analysisText.empty()) {
        notifier_.assign(analysisStatusText_, std::string(row->analysisText), Property::analysisStatusText);
    } else if (hasRecorderStarted_) {
        applyHealthyTexts();
    } else if (row->state == PythonState::checking) {
        notifier_.assign(analysisStatusText_, std::string(texts::kWaitingForAnalysisStatus),
                         Property::analysisStatusText);
    } else if (!needsPermissionAttention_) {
        // ready before the recorder runs; while access is missing the permission text stays.
        notifier_.assign(analysisStatusText_, std::string("Analysis is available"),
                         Property::analysisStatusText);
    }
}

void TrustCenterViewModel::setAnalysisUnavailableReason(std::optional<std::string> reason) {
    const Notifier::Batch batch(notifier_);
    const bool isSet = reason.has_value();
    notifier_.assign(analysisUnavailableReason_, std::move(reason), Property::analysisUnavailableReason);
    if (!isSet) {
        return;  // the Python status that comes next says what holds now
    }
    showAnalysisUnavailableReason();
}

void TrustCenterViewModel::setPythonRepairFailed(std::string_view reason) {
    const Notifier::Batch batch(notifier_);
    if (analysisUnavailableReason_) {
        showAnalysisUnavailableReason();
        return;
    }
    pythonState_ = PythonState::error;
    const std::string why = trimWhiteSpace(reason);
    notifier_.assign(
        pythonStatusText_,
        why.empty() ? std::string("The Python repair failed.") : "The Python repair failed: " + why,
        Property::pythonStatusText);
    notifier_.assign(needsPythonRepair_, pythonRepairCanHelp(), Property::needsPythonRepair);
    if (hasRecorderStarted_) {
        applyHealthyTexts();
    } else {
        notifier_.assign(analysisStatusText_, std::string("Analysis unavailable"),
                         Property::analysisStatusText);
    }
}

bool TrustCenterViewModel::pythonRepairCanHelp() const {
    return pythonState_ == PythonState::error && !analysisUnavailableReason_;
}

void TrustCenterViewModel::showAnalysisUnavailableReason() {
    pythonState_ = PythonState::error;
    notifier_.assign(pythonStatusText_, *analysisUnavailableReason_, Property::pythonStatusText);
    notifier_.assign(needsPythonRepair_, false, Property::needsPythonRepair);
    if (hasRecorderStarted_) {
        applyHealthyTexts();
    } else {
        notifier_.assign(analysisStatusText_, std::string("Analysis unavailable"),
                         Property::analysisStatusText);
    }
}

void TrustCenterViewModel::setRuntimeDownload(std::optional<setup::DownloadProgress> progress) {
    notifier_.assign(runtimeDownload_, std::move(progress), Property::runtimeDownload);
}

std::string TrustCenterViewModel::runtimeDownloadText() const {
    return runtimeDownload_ ? setup::downloadProgressText(*runtimeDownload_) : std::string();
}

void TrustCenterViewModel::setAnalysisDegraded(bool degraded) {
    notifier_.assign(analysisDegraded_, degraded, Property::analysisDegraded);
}

void TrustCenterViewModel::setTrayAvailable(bool available) {
    notifier_.assign(trayAvailable_, available, Property::trayAvailable);
}

void TrustCenterViewModel::setCLISyncStatus(setup::CLISyncStatus status) {
    notifier_.assign(cliSyncStatus_, std::move(status), Property::cliSyncStatus);
}

void TrustCenterViewModel::applyHealthyTexts() {
    const bool paused = isRecorderPaused_;
    notifier_.assign(headline_, std::string(paused ? "Recording is paused" : "Orvalen is running"),
                     Property::headline);
    notifier_.assign(recordingState_, std::string(paused ? "Paused" : "Running"), Property::recordingState);

    std::string_view detail;
    std::string analysis;
    switch (pythonState_) {
        case PythonState::checking:
            detail = "Capture is running while Orvalen finishes getting ready.";
            analysis = texts::kWaitingForAnalysisStatus;
            break;
        case PythonState::custom:
            detail = "Capture is running while Orvalen finishes getting ready.";
            analysis = pythonCustomText_;
            break;
        case PythonState::installing:
            detail = "Capture is running while analysis setup completes.";
            analysis = "Analysis setup in progress";
            break;
        case PythonState::repairing:
            detail = "Capture is running while analysis setup completes.";
            analysis = "Analysis repair in progress";
            break;
        case PythonState::loading:
            detail = "Capture is running while analysis finishes loading.";
            analysis = "Analysis warming up";
            break;
        case PythonState::ready:
            detail = "Capture and analysis services are ready.";
            analysis = paused ? "Analysis waiting for new frames" : "Analysis is available";
            break;
        case PythonState::error:
            detail = analysisUnavailableReason_
                         ? "Capture is running without analysis: the runtime files could not be downloaded."
                         : "Capture is running, but analysis needs attention.";
            analysis = "Analysis unavailable";
            break;
    }
    if (paused) {
        detail = "Resume recording when you are ready to capture more activity.";
    }
    notifier_.assign(detail_, std::string(detail), Property::detail);
    notifier_.assign(analysisStatusText_, std::move(analysis), Property::analysisStatusText);
}

// --- Telemetry and pipeline activity ---------------------------------------------------------------

void TrustCenterViewModel::resetTelemetry() {
    const Notifier::Batch batch(notifier_);
    const std::string unavailable(kUnavailableText);
    notifier_.assign(displayCount_, unavailable, Property::displayCount);
    notifier_.assign(capturedFrameCount_, unavailable, Property::capturedFrameCount);
    notifier_.assign(analyzedFrameCount_, unavailable, Property::analyzedFrameCount);
    notifier_.assign(pendingFrameCount_, unavailable, Property::pendingFrameCount);
    notifier_.assign(recorderMemoryText_, unavailable, Property::recorderMemoryText);
    notifier_.assign(bridgeMemoryText_, unavailable, Property::bridgeMemoryText);
    notifier_.assign(bridgeCPUText_, unavailable, Property::bridgeCPUText);
    notifier_.assign(statsUpdatedAtText_, unavailable, Property::statsUpdatedAtText);
}

void TrustCenterViewModel::updateTelemetry(const status::StatsSnapshot& snapshot) {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(displayCount_, countText(snapshot.displayCount), Property::displayCount);
    notifier_.assign(capturedFrameCount_, countText(snapshot.totalFrames), Property::capturedFrameCount);
    notifier_.assign(analyzedFrameCount_, countText(snapshot.analyzedFrames), Property::analyzedFrameCount);
    notifier_.assign(pendingFrameCount_, countText(snapshot.pendingFrames), Property::pendingFrameCount);
    notifier_.assign(recorderMemoryText_, memoryText(snapshot.recorderRAMGB), Property::recorderMemoryText);
    notifier_.assign(bridgeMemoryText_, memoryText(snapshot.bridgeRAMGB), Property::bridgeMemoryText);
    notifier_.assign(bridgeCPUText_, processorText(snapshot.bridgeCPUPercent, snapshot.bridgeRAMGB),
                     Property::bridgeCPUText);
    notifier_.assign(statsUpdatedAtText_, textOrUnavailable(timeFormatter_->format(clock_.now())),
                     Property::statsUpdatedAtText);
}

void TrustCenterViewModel::updateDisplayCountTelemetry(std::int64_t count) {
    notifier_.assign(displayCount_, countText(count), Property::displayCount);
}

void TrustCenterViewModel::updatePipelineActivity(
    const std::optional<statusfiles::PipelineSnapshot>& snapshot) {
    if (!snapshot) {
        resetPipelineActivity();
        return;
    }
    const Notifier::Batch batch(notifier_);
    PipelineActivityTexts activity = pipelineActivityTexts(*snapshot);
    notifier_.assign(pipelineActivityText_, std::move(activity.activity), Property::pipelineActivityText);
    notifier_.assign(currentJobText_, std::move(activity.currentJob), Property::currentJobText);
    notifier_.assign(bridgeStateText_, std::move(activity.bridgeState), Property::bridgeStateText);
    notifier_.assign(glinerStateText_, std::move(activity.glinerState), Property::glinerStateText);
    notifier_.assign(backfillStateText_, std::move(activity.backfillState), Property::backfillStateText);
}

void TrustCenterViewModel::resetPipelineActivity() {
    const Notifier::Batch batch(notifier_);
    const std::string unavailable(kUnavailableText);
    notifier_.assign(pipelineActivityText_, unavailable, Property::pipelineActivityText);
    notifier_.assign(currentJobText_, unavailable, Property::currentJobText);
    notifier_.assign(bridgeStateText_, unavailable, Property::bridgeStateText);
    notifier_.assign(glinerStateText_, unavailable, Property::glinerStateText);
    notifier_.assign(backfillStateText_, unavailable, Property::backfillStateText);
}

// --- Recommended set-up ----------------------------------------------------------------------------

void TrustCenterViewModel::refreshRecommendedSetup() {
    const Notifier::Batch batch(notifier_);
    recheckPermission();
    notifier_.assign(startAtLoginEnabled_, ask(probes_.startsAtLogin, "start at login"),
                     Property::startAtLoginEnabled);
    notifier_.assign(cliInstalled_, ask(probes_.queryToolReachable, "the query tool"),
                     Property::cliInstalled);
    notifier_.assign(cliLinkFolderOffSearchPath_, folderOffSearchPath(probes_.queryToolLinkOffSearchPath),
                     Property::cliLinkFolderOffSearchPath);
    notifier_.assign(anyAgentInstalled_, anyFileExists(probes_.agentSkillPaths), Property::anyAgentInstalled);
}

ScreenRecordingSetupState TrustCenterViewModel::screenRecordingSetupState() const {
    if (needsPermissionRelaunch_) {
        return ScreenRecordingSetupState::needsRelaunch;
    }
    if (permissionGranted_) {
        return ScreenRecordingSetupState::granted;
    }
    if (needsPermissionAttention_) {
        return ScreenRecordingSetupState::needsAttention;
    }
    return ScreenRecordingSetupState::checking;
}

void TrustCenterViewModel::recheckPermission() {
    // Once the recorder runs, capture access is its business, not this page's.
    if (hasRecorderStarted_) {
        return;
    }
    const ScreenRecordingSetupState state = screenRecordingSetupState();
    if (!ask(probes_.screenCaptureAllowed, "screen capture access")) {
        const bool alreadyShown =
            needsPermissionAttention_ && !permissionGranted_ && !needsPermissionRelaunch_;
        if (!alreadyShown) {
            setPermissionNeeded();
        }
        return;
    }
    switch (state) {
        case ScreenRecordingSetupState::needsRelaunch:
            return;
        case ScreenRecordingSetupState::needsAttention:
            // Access granted while the recorder waited for it takes effect only after a relaunch.
            setPermissionRelaunchRequired();
            return;
        case ScreenRecordingSetupState::granted:
        case ScreenRecordingSetupState::checking:
            if (!(permissionGranted_ && !needsPermissionAttention_)) {
                setPermissionGranted();
            }
            return;
    }
}

// --- Query-tool repair -----------------------------------------------------------------------------

void TrustCenterViewModel::startCLIRepair() {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(cliRepairInProgress_, true, Property::cliRepairInProgress);
    notifier_.assign(cliRepairFeedbackMessage_, std::string(), Property::cliRepairFeedbackMessage);
    notifier_.assign(cliRepairFeedbackIsError_, false, Property::cliRepairFeedbackIsError);
    notifier_.assign(cliRepairSudoCommand_, std::optional<std::string>(), Property::cliRepairSudoCommand);
}

void TrustCenterViewModel::finishCLIRepairSuccess(std::string message,
                                                  std::optional<std::string> sudoCommand) {
    const Notifier::Batch batch(notifier_);
    std::optional<std::string> command;
    if (sudoCommand) {
        if (std::string trimmed = trimWhiteSpace(*sudoCommand); !trimmed.empty()) {
            command = std::move(trimmed);
        }
    }
    notifier_.assign(cliRepairInProgress_, false, Property::cliRepairInProgress);
    notifier_.assign(cliRepairFeedbackMessage_, std::move(message), Property::cliRepairFeedbackMessage);
    notifier_.assign(cliRepairFeedbackIsError_, false, Property::cliRepairFeedbackIsError);
    notifier_.assign(cliRepairSudoCommand_, std::move(command), Property::cliRepairSudoCommand);
}

void TrustCenterViewModel::finishCLIRepairFailure(std::string message) {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(cliRepairInProgress_, false, Property::cliRepairInProgress);
    notifier_.assign(cliRepairFeedbackMessage_, std::move(message), Property::cliRepairFeedbackMessage);
    notifier_.assign(cliRepairFeedbackIsError_, true, Property::cliRepairFeedbackIsError);
    notifier_.assign(cliRepairSudoCommand_, std::optional<std::string>(), Property::cliRepairSudoCommand);
}

// --- Callback forwarders ---------------------------------------------------------------------------

void TrustCenterViewModel::openTrustConsole() {
    call(onOpenTrustConsole);
}

void TrustCenterViewModel::openLearningCenter() {
    call(onOpenLearningCenter);
}

void TrustCenterViewModel::openSystemSettings() {
    call(onOpenSystemSettings);
}

void TrustCenterViewModel::checkPermissionAndContinue() {
    call(onCheckPermissionAndContinue);
}

void TrustCenterViewModel::chooseMonitors() {
    call(onChooseMonitors);
}

void TrustCenterViewModel::call(const std::function<void()>& callback) {
    if (callback) {
        // A copy: the callback may replace itself while it runs.
        const std::function<void()> running = callback;
        running();
    }
}

}  // namespace orvalen::console

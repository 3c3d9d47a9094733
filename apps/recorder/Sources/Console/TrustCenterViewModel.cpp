// TrustCenterViewModel.cpp: construction, the recorder's status, telemetry, pipeline activity, the
// recommended set-up and the query-tool repair. Every public operation runs as one batch, so its
// observers hear of its changes once it is done; callbacks run after the batch.
#include "TrustCenterViewModel.h"

#include "TelemetryTexts.h"
#include "TrustCenterTexts.h"

#include <Foundation/Log.h>
#include <Language/ReplyText.h>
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

TrustCenterViewModel::TrustCenterViewModel(UserDefaults& defaults, RecommendedSetupProbes probes, const Clock& clock,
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
    onboardingOutcome_ = stored ? onboardingOutcomeFromRawValue(*stored).value_or(OnboardingOutcome::notCompleted)
                                : OnboardingOutcome::notCompleted;
    if (onboardingOutcome_ != OnboardingOutcome::notCompleted) {
        onboardingStage_ = OnboardingStage::running;
    }
}

void TrustCenterViewModel::setNavigation(Navigation navigation) {
    assign(navigation_, navigation, Property::navigation);
}

void TrustCenterViewModel::setCachedFirstQuestionAnswer(std::optional<CachedFirstQuestionAnswer> answer) {
    assign(cachedFirstQuestionAnswer_, std::move(answer), Property::cachedFirstQuestionAnswer);
}

// --- Recorder status ------------------------------------------------------------------------------

void TrustCenterViewModel::setRunning(bool paused) {
    const Notifier::Batch batch(notifier_);
    hasRecorderStarted_ = true;
    isRecorderPaused_ = paused;
    assign(permissionGranted_, true, Property::permissionGranted);
    assign(needsPermissionAttention_, false, Property::needsPermissionAttention);
    assign(needsPermissionRelaunch_, false, Property::needsPermissionRelaunch);
    assign(lastErrorMessage_, std::optional<std::string>(), Property::lastErrorMessage);
    assign(needsPythonRepair_, pythonState_ == PythonState::error, Property::needsPythonRepair);
    applyHealthyTexts();
}

void TrustCenterViewModel::setPermissionNeeded() {
    const Notifier::Batch batch(notifier_);
    hasRecorderStarted_ = false;
    assign(permissionGranted_, false, Property::permissionGranted);
    assign(needsPermissionAttention_, true, Property::needsPermissionAttention);
    assign(needsPermissionRelaunch_, false, Property::needsPermissionRelaunch);
    assign(needsPythonRepair_, false, Property::needsPythonRepair);
    assign(headline_, std::string("Screen capture access required"), Property::headline);
    assign(detail_, std::string("Grant permission in your desktop's settings to let Orvalen capture your screen."),
           Property::detail);
    assign(recordingState_, std::string("Permission needed"), Property::recordingState);
    assign(analysisStatusText_, std::string("Waiting for screen capture access"), Property::analysisStatusText);
    assign(lastErrorMessage_, std::optional<std::string>(), Property::lastErrorMessage);
}

void TrustCenterViewModel::setPermissionGranted() {
    const Notifier::Batch batch(notifier_);
    assign(permissionGranted_, true, Property::permissionGranted);
    assign(needsPermissionAttention_, false, Property::needsPermissionAttention);
    assign(needsPermissionRelaunch_, false, Property::needsPermissionRelaunch);
}

void TrustCenterViewModel::setPermissionRelaunchRequired() {
    const Notifier::Batch batch(notifier_);
    hasRecorderStarted_ = false;
    assign(permissionGranted_, true, Property::permissionGranted);
    assign(needsPermissionAttention_, true, Property::needsPermissionAttention);
    assign(needsPermissionRelaunch_, true, Property::needsPermissionRelaunch);
    assign(needsPythonRepair_, pythonState_ == PythonState::error, Property::needsPythonRepair);
    assign(headline_, std::string("Relaunch Orvalen to finish enabling capture"), Property::headline);
    assign(detail_,
           std::string("Screen capture access is now granted, but Orvalen must relaunch before capture can start."),
           Property::detail);
    assign(recordingState_, std::string("Relaunch required"), Property::recordingState);
    if (pythonState_ != PythonState::error) {
        assign(analysisStatusText_, std::string("Waiting for relaunch after permission change"),
               Property::analysisStatusText);
    }
    assign(lastErrorMessage_, std::optional<std::string>(), Property::lastErrorMessage);
}

void TrustCenterViewModel::setError(std::optional<std::string> message) {
    const Notifier::Batch batch(notifier_);
    const bool hasText = message && !message->empty();
    if (hasText) {
        assign(headline_, std::string("Orvalen needs attention"), Property::headline);
        assign(detail_, *message, Property::detail);
    } else if (hasRecorderStarted_) {
        applyHealthyTexts();
    }
    assign(lastErrorMessage_, std::move(message), Property::lastErrorMessage);
}

void TrustCenterViewModel::setSetupProgress(std::string_view message) {
    const Notifier::Batch batch(notifier_);
    const std::string trimmed = trimWhiteSpace(message);
    if (trimmed.empty()) {
        if (hasRecorderStarted_) {
            applyHealthyTexts();
        }
        return;
    }
    assign(headline_, std::string("Setting up Orvalen"), Property::headline);
    assign(detail_, trimmed, Property::detail);
    assign(analysisStatusText_, trimmed, Property::analysisStatusText);
    assign(recordingState_, std::string("Setting up"), Property::recordingState);
    assign(lastErrorMessage_, std::optional<std::string>(), Property::lastErrorMessage);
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
        {"installing...", PythonState::installing, "Installing Python environment", "Analysis setup in progress"},
        {"loading", PythonState::loading, "Loading analysis model", "Analysis warming up"},
        {"ready", PythonState::ready, "Python environment ready", ""},
        {"repairing...", PythonState::repairing, "Repairing Python environment", "Analysis repair in progress"},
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
        assign(pythonStatusText_, trimmed, Property::pythonStatusText);
        assign(analysisStatusText_, trimmed, Property::analysisStatusText);
        assign(needsPythonRepair_, false, Property::needsPythonRepair);
        return;
    }
    pythonState_ = row->state;
    assign(pythonStatusText_, std::string(row->pythonText), Property::pythonStatusText);
    assign(needsPythonRepair_, row->state == PythonState::error, Property::needsPythonRepair);
    if (!row->analysisText.empty()) {
        assign(analysisStatusText_, std::string(row->analysisText), Property::analysisStatusText);
    } else if (hasRecorderStarted_) {
        applyHealthyTexts();
    } else if (row->state == PythonState::checking) {
        assign(analysisStatusText_, std::string(texts::kWaitingForAnalysisStatus), Property::analysisStatusText);
    } else if (!needsPermissionAttention_) {
        // ready before the recorder runs; while access is missing the permission text stays.
        assign(analysisStatusText_, std::string("Analysis is available"), Property::analysisStatusText);
    }
}

void TrustCenterViewModel::setAnalysisDegraded(bool degraded) {
    assign(analysisDegraded_, degraded, Property::analysisDegraded);
}

void TrustCenterViewModel::setCLISyncStatus(setup::CLISyncStatus status) {
    assign(cliSyncStatus_, std::move(status), Property::cliSyncStatus);
}

void TrustCenterViewModel::applyHealthyTexts() {
    const bool paused = isRecorderPaused_;
    assign(headline_, std::string(paused ? "Recording is paused" : "Orvalen is running"), Property::headline);
    assign(recordingState_, std::string(paused ? "Paused" : "Running"), Property::recordingState);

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
            detail = "Capture is running, but analysis needs attention.";
            analysis = "Analysis unavailable";
            break;
    }
    if (paused) {
        detail = "Resume recording when you are ready to capture more activity.";
    }
    assign(detail_, std::string(detail), Property::detail);
    assign(analysisStatusText_, std::move(analysis), Property::analysisStatusText);
}

// --- Telemetry and pipeline activity ---------------------------------------------------------------

void TrustCenterViewModel::resetTelemetry() {
    const Notifier::Batch batch(notifier_);
    const std::string unavailable(kUnavailableText);
    assign(displayCount_, unavailable, Property::displayCount);
    assign(capturedFrameCount_, unavailable, Property::capturedFrameCount);
    assign(analyzedFrameCount_, unavailable, Property::analyzedFrameCount);
    assign(pendingFrameCount_, unavailable, Property::pendingFrameCount);
    assign(recorderMemoryText_, unavailable, Property::recorderMemoryText);
    assign(bridgeMemoryText_, unavailable, Property::bridgeMemoryText);
    assign(bridgeCPUText_, unavailable, Property::bridgeCPUText);
    assign(statsUpdatedAtText_, unavailable, Property::statsUpdatedAtText);
}

void TrustCenterViewModel::updateTelemetry(const status::StatsSnapshot& snapshot) {
    const Notifier::Batch batch(notifier_);
    assign(displayCount_, countText(snapshot.displayCount), Property::displayCount);
    assign(capturedFrameCount_, countText(snapshot.totalFrames), Property::capturedFrameCount);
    assign(analyzedFrameCount_, countText(snapshot.analyzedFrames), Property::analyzedFrameCount);
    assign(pendingFrameCount_, countText(snapshot.pendingFrames), Property::pendingFrameCount);
    assign(recorderMemoryText_, memoryText(snapshot.recorderRAMGB), Property::recorderMemoryText);
    assign(bridgeMemoryText_, memoryText(snapshot.bridgeRAMGB), Property::bridgeMemoryText);
    assign(bridgeCPUText_, processorText(snapshot.bridgeCPUPercent, snapshot.bridgeRAMGB), Property::bridgeCPUText);
    assign(statsUpdatedAtText_, textOrUnavailable(timeFormatter_->format(clock_.now())), Property::statsUpdatedAtText);
}

void TrustCenterViewModel::updateDisplayCountTelemetry(std::int64_t count) {
    assign(displayCount_, countText(count), Property::displayCount);
}

void TrustCenterViewModel::updatePipelineActivity(const std::optional<statusfiles::PipelineSnapshot>& snapshot) {
    if (!snapshot) {
        resetPipelineActivity();
        return;
    }
    const Notifier::Batch batch(notifier_);
    PipelineActivityTexts activity = pipelineActivityTexts(*snapshot);
    assign(pipelineActivityText_, std::move(activity.activity), Property::pipelineActivityText);
    assign(currentJobText_, std::move(activity.currentJob), Property::currentJobText);
    assign(bridgeStateText_, std::move(activity.bridgeState), Property::bridgeStateText);
    assign(glinerStateText_, std::move(activity.glinerState), Property::glinerStateText);
    assign(backfillStateText_, std::move(activity.backfillState), Property::backfillStateText);
}

void TrustCenterViewModel::resetPipelineActivity() {
    const Notifier::Batch batch(notifier_);
    const std::string unavailable(kUnavailableText);
    assign(pipelineActivityText_, unavailable, Property::pipelineActivityText);
    assign(currentJobText_, unavailable, Property::currentJobText);
    assign(bridgeStateText_, unavailable, Property::bridgeStateText);
    assign(glinerStateText_, unavailable, Property::glinerStateText);
    assign(backfillStateText_, unavailable, Property::backfillStateText);
}

// --- Recommended set-up ----------------------------------------------------------------------------

void TrustCenterViewModel::refreshRecommendedSetup() {
    const Notifier::Batch batch(notifier_);
    recheckPermission();
    assign(startAtLoginEnabled_, ask(probes_.startsAtLogin, "start at login"), Property::startAtLoginEnabled);
    assign(cliInstalled_, ask(probes_.queryToolReachable, "the query tool"), Property::cliInstalled);
    assign(anyAgentInstalled_, anyFileExists(probes_.agentSkillPaths), Property::anyAgentInstalled);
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
        const bool alreadyShown = needsPermissionAttention_ && !permissionGranted_ && !needsPermissionRelaunch_;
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
    assign(cliRepairInProgress_, true, Property::cliRepairInProgress);
    assign(cliRepairFeedbackMessage_, std::string(), Property::cliRepairFeedbackMessage);
    assign(cliRepairFeedbackIsError_, false, Property::cliRepairFeedbackIsError);
    assign(cliRepairSudoCommand_, std::optional<std::string>(), Property::cliRepairSudoCommand);
}

void TrustCenterViewModel::finishCLIRepairSuccess(std::string message, std::optional<std::string> sudoCommand) {
    const Notifier::Batch batch(notifier_);
    std::optional<std::string> command;
    if (sudoCommand) {
        if (std::string trimmed = trimWhiteSpace(*sudoCommand); !trimmed.empty()) {
            command = std::move(trimmed);
        }
    }
    assign(cliRepairInProgress_, false, Property::cliRepairInProgress);
    assign(cliRepairFeedbackMessage_, std::move(message), Property::cliRepairFeedbackMessage);
    assign(cliRepairFeedbackIsError_, false, Property::cliRepairFeedbackIsError);
    assign(cliRepairSudoCommand_, std::move(command), Property::cliRepairSudoCommand);
}

void TrustCenterViewModel::finishCLIRepairFailure(std::string message) {
    const Notifier::Batch batch(notifier_);
    assign(cliRepairInProgress_, false, Property::cliRepairInProgress);
    assign(cliRepairFeedbackMessage_, std::move(message), Property::cliRepairFeedbackMessage);
    assign(cliRepairFeedbackIsError_, true, Property::cliRepairFeedbackIsError);
    assign(cliRepairSudoCommand_, std::optional<std::string>(), Property::cliRepairSudoCommand);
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

void TrustCenterViewModel::call(const std::function<void()>& callback) {
    if (callback) {
        // A copy: the callback may replace itself while it runs.
        const std::function<void()> running = callback;
        running();
    }
}

}  // namespace orvalen::console

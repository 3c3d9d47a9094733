// ConsoleViewModel.cpp: construction, the recorder's state, telemetry, pipeline activity, the
// recommended set-up and the query-tool repair. Every public operation runs as one batch, so its
// observers hear of its changes once it is done; callbacks run after the batch.
#include "ConsoleViewModel.h"

#include "ConsoleTexts.h"
#include "TelemetryTexts.h"

#include <Foundation/Log.h>
#include <Status/RecorderStateTexts.h>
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

ConsoleViewModel::ConsoleViewModel(ConsoleSettingsStore& defaults, RecommendedSetupProbes probes,
                                   const Clock& clock, std::unique_ptr<LocalShortTimeFormatter> timeFormatter)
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

void ConsoleViewModel::setNavigation(Navigation navigation) {
    notifier_.assign(navigation_, navigation, Property::navigation);
}

void ConsoleViewModel::setCachedFirstQuestionAnswer(std::optional<CachedFirstQuestionAnswer> answer) {
    notifier_.assign(cachedFirstQuestionAnswer_, std::move(answer), Property::cachedFirstQuestionAnswer);
}

// --- The recorder's state --------------------------------------------------------------------------

void ConsoleViewModel::setRecorderState(const status::RecorderState& state) {
    const Notifier::Batch batch(notifier_);
    // Access the recorder finds missing anew is asked for anew: what an earlier check found is past.
    using status::NotRecordingReason;
    if (state.holds(NotRecordingReason::noAccess) && !recorderState_.holds(NotRecordingReason::noAccess)) {
        notifier_.assign(screenCaptureCheck_, ScreenCaptureCheck::none, Property::screenCaptureCheck);
    }
    notifier_.assign(recorderState_, state, Property::recorderState);
}

std::optional<std::string> ConsoleViewModel::recordingProblem() const {
    return status::recordingProblemText(recorderState_);
}

std::optional<std::string> ConsoleViewModel::analysisUnavailableReason() const {
    return status::analysisReasonBeyondRepair(recorderState_);
}

std::string ConsoleViewModel::runtimeDownloadText() const {
    const std::optional<setup::DownloadProgress>& download = runtimeDownload();
    return download ? setup::downloadProgressText(*download) : std::string();
}

ScreenCaptureAccessState ConsoleViewModel::screenCaptureAccessState() const {
    if (recorderState_.holds(status::NotRecordingReason::noAccess)) {
        return screenCaptureCheck_ == ScreenCaptureCheck::allowed ? ScreenCaptureAccessState::needsRelaunch
                                                                  : ScreenCaptureAccessState::needsAttention;
    }
    if (recorderState_.accessGranted) {
        return ScreenCaptureAccessState::granted;
    }
    switch (screenCaptureCheck_) {
        case ScreenCaptureCheck::allowed:
            return ScreenCaptureAccessState::granted;
        case ScreenCaptureCheck::denied:
            return ScreenCaptureAccessState::needsAttention;
        case ScreenCaptureCheck::none:
            break;
    }
    return ScreenCaptureAccessState::checking;
}

void ConsoleViewModel::setTrayAvailable(bool available) {
    notifier_.assign(trayAvailable_, available, Property::trayAvailable);
}

void ConsoleViewModel::setCLISyncStatus(setup::CLISyncStatus status) {
    notifier_.assign(cliSyncStatus_, std::move(status), Property::cliSyncStatus);
}

// --- Telemetry and pipeline activity ---------------------------------------------------------------

void ConsoleViewModel::resetTelemetry() {
    const Notifier::Batch batch(notifier_);
    const std::string unavailable(kUnavailableText);
    notifier_.assign(displayCount_, unavailable, Property::displayCount);
    notifier_.assign(capturedFrameCount_, unavailable, Property::capturedFrameCount);
    notifier_.assign(analyzedFrameCount_, unavailable, Property::analyzedFrameCount);
    notifier_.assign(pendingFrameCount_, unavailable, Property::pendingFrameCount);
    notifier_.assign(recorderMemoryText_, unavailable, Property::recorderMemoryText);
    notifier_.assign(bridgeMemoryText_, unavailable, Property::bridgeMemoryText);
    notifier_.assign(bridgeCPUText_, unavailable, Property::bridgeCPUText);
    statsUpdatedAt_.reset();
    notifier_.assign(statsUpdatedAtText_, unavailable, Property::statsUpdatedAtText);
}

void ConsoleViewModel::updateTelemetry(const status::StatsSnapshot& snapshot) {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(displayCount_, countText(snapshot.displayCount), Property::displayCount);
    notifier_.assign(capturedFrameCount_, countText(snapshot.totalFrames), Property::capturedFrameCount);
    notifier_.assign(analyzedFrameCount_, countText(snapshot.analyzedFrames), Property::analyzedFrameCount);
    notifier_.assign(pendingFrameCount_, countText(snapshot.pendingFrames), Property::pendingFrameCount);
    notifier_.assign(recorderMemoryText_, memoryText(snapshot.recorderRAMGB), Property::recorderMemoryText);
    notifier_.assign(bridgeMemoryText_, memoryText(snapshot.bridgeRAMGB), Property::bridgeMemoryText);
    notifier_.assign(bridgeCPUText_, processorText(snapshot.bridgeCPUPercent, snapshot.bridgeRAMGB),
                     Property::bridgeCPUText);
    const std::string time = trimWhiteSpace(timeFormatter_->format(clock_.now()));
    statsUpdatedAt_ = time.empty() ? std::nullopt : std::optional<std::string>(time);
    notifier_.assign(statsUpdatedAtText_, textOrUnavailable(time), Property::statsUpdatedAtText);
}

void ConsoleViewModel::updateDisplayCountTelemetry(std::int64_t count) {
    notifier_.assign(displayCount_, countText(count), Property::displayCount);
}

void ConsoleViewModel::updatePipelineActivity(const std::optional<statusfiles::PipelineSnapshot>& snapshot) {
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

void ConsoleViewModel::resetPipelineActivity() {
    const Notifier::Batch batch(notifier_);
    const std::string unavailable(kUnavailableText);
    notifier_.assign(pipelineActivityText_, unavailable, Property::pipelineActivityText);
    notifier_.assign(currentJobText_, unavailable, Property::currentJobText);
    notifier_.assign(bridgeStateText_, unavailable, Property::bridgeStateText);
    notifier_.assign(glinerStateText_, unavailable, Property::glinerStateText);
    notifier_.assign(backfillStateText_, unavailable, Property::backfillStateText);
}

// --- Recommended set-up ----------------------------------------------------------------------------

void ConsoleViewModel::refreshRecommendedSetup() {
    const Notifier::Batch batch(notifier_);
    checkScreenCapture();
    notifier_.assign(startAtLoginEnabled_, ask(probes_.startsAtLogin, "start at login"),
                     Property::startAtLoginEnabled);
    notifier_.assign(cliInstalled_, ask(probes_.queryToolReachable, "the query tool"),
                     Property::cliInstalled);
    notifier_.assign(cliLinkFolderOffSearchPath_, folderOffSearchPath(probes_.queryToolLinkOffSearchPath),
                     Property::cliLinkFolderOffSearchPath);
    notifier_.assign(anyAgentInstalled_, anyFileExists(probes_.agentSkillPaths), Property::anyAgentInstalled);
}

void ConsoleViewModel::checkScreenCapture() {
    // Once the recorder has found access, capture access is its business, not this page's.
    if (recorderState_.accessGranted) {
        return;
    }
    const bool allowed = ask(probes_.screenCaptureAllowed, "screen capture access");
    notifier_.assign(screenCaptureCheck_, allowed ? ScreenCaptureCheck::allowed : ScreenCaptureCheck::denied,
                     Property::screenCaptureCheck);
}

// --- Query-tool repair -----------------------------------------------------------------------------

void ConsoleViewModel::startCLIRepair() {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(cliRepairInProgress_, true, Property::cliRepairInProgress);
    notifier_.assign(cliRepairFeedbackMessage_, std::string(), Property::cliRepairFeedbackMessage);
    notifier_.assign(cliRepairFeedbackIsError_, false, Property::cliRepairFeedbackIsError);
    notifier_.assign(cliRepairSudoCommand_, std::optional<std::string>(), Property::cliRepairSudoCommand);
}

void ConsoleViewModel::finishCLIRepairSuccess(std::string message, std::optional<std::string> sudoCommand) {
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

void ConsoleViewModel::finishCLIRepairFailure(std::string message) {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(cliRepairInProgress_, false, Property::cliRepairInProgress);
    notifier_.assign(cliRepairFeedbackMessage_, std::move(message), Property::cliRepairFeedbackMessage);
    notifier_.assign(cliRepairFeedbackIsError_, true, Property::cliRepairFeedbackIsError);
    notifier_.assign(cliRepairSudoCommand_, std::optional<std::string>(), Property::cliRepairSudoCommand);
}

// --- Callback forwarders ---------------------------------------------------------------------------

void ConsoleViewModel::openTrustConsole() {
    call(onOpenTrustConsole);
}

void ConsoleViewModel::openLearningCenter() {
    call(onOpenLearningCenter);
}

void ConsoleViewModel::openSystemSettings() {
    call(onOpenSystemSettings);
}

void ConsoleViewModel::checkPermissionAndContinue() {
    call(onCheckPermissionAndContinue);
}

void ConsoleViewModel::chooseMonitors() {
    call(onChooseMonitors);
}

void ConsoleViewModel::call(const std::function<void()>& callback) {
    if (callback) {
        // A copy: the callback may replace itself while it runs.
        const std::function<void()> running = callback;
        running();
    }
}

}  // namespace orvalen::console

// TrustCenterViewModel.h: the one observable state of the Trust Console. The recorder's start-up
// makes one, before any window, and keeps it for the life of the process; it pushes everything the
// console shows into it (recorder status, Python status words, set-up progress, the menu bar's
// statistics every 5 s, the pipeline monitor's snapshot, the query tool's sync and repair, the
// onboarding and first-question events). The window, the pages and the support page read its
// properties, observe its changes and call its operations and callbacks.
//
// The application delegate knows it through TrustCenterViewModelPort, whose operations and callbacks
// are these.
//
// Plain C++, no Qt: observers are told which property changed (ChangeNotifier), once per operation
// and only for properties whose value changed. Main thread only; no operation throws or fails, and
// every input is accepted. Apart from the onboarding outcome, kept in the user's settings, nothing
// survives a relaunch. It owns no timer, thread, file or process; its only outside calls are the
// recommended-set-up probes.
//
// The operations of the onboarding and the first question are in TrustCenterViewModelOnboarding.cpp.
#pragma once

#include <Capture/CaptureBackend.h>
#include <ConsolePages/ChangeNotifier.h>
#include <ConsolePages/FirstQuestionAnswerPresentation.h>
#include <ConsolePages/OnboardingTypes.h>
#include <ConsolePages/RecommendedSetupProbes.h>
#include <ConsolePages/TrustCenterNavigation.h>
#include <ConsolePages/TrustCenterViewModel.port.h>
#include <ConsolePages/UserDefaults.port.h>
#include <Setup/CLIInstaller.h>
#include <FirstQuestion/CachedFirstQuestionAnswer.h>
#include <Status/StatsSnapshot.h>

#include <OrvalenFoundation/Clock.h>
#include <OrvalenStatusFiles/PipelineSnapshot.h>
#include <OrvalenTime/LocalShortTimeFormatter.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::console {

class TrustCenterViewModel final : public TrustCenterViewModelPort {
public:
    using FirstQuestionEvidenceItem = status::FirstQuestionEvidenceItem;
    using CachedFirstQuestionAnswer = status::CachedFirstQuestionAnswer;

    // The published properties, in declaration order.
    enum class Property {
        navigation,
        headline,
        detail,
        recordingState,
        analysisStatusText,
        pythonStatusText,
        permissionGranted,
        needsPermissionAttention,
        needsPermissionRelaunch,
        needsPythonRepair,
        lastErrorMessage,
        cliInstalled,
        cliRepairInProgress,
        cliRepairFeedbackMessage,
        cliRepairFeedbackIsError,
        cliRepairSudoCommand,
        anyAgentInstalled,
        startAtLoginEnabled,
        displayCount,
        capturedFrameCount,
        analyzedFrameCount,
        pendingFrameCount,
        recorderMemoryText,
        bridgeMemoryText,
        bridgeCPUText,
        statsUpdatedAtText,
        cliSyncStatus,
        analysisDegraded,
        pipelineActivityText,
        currentJobText,
        bridgeStateText,
        glinerStateText,
        backfillStateText,
        firstQuestionStatus,
        firstQuestionAnswer,
        firstQuestionEvidence,
        firstQuestionDetail,
        firstQuestionErrorMessage,
        onboardingOutcome,
        onboardingStage,
        cachedFirstQuestionAnswer,
        firstQuestionPrompt,
        onboardingReadinessDetail,
        analysisUnavailableReason,
        runtimeDownload,
        trayAvailable,
        cliLinkFolderOffSearchPath,
        recorderState,
    };
    using Notifier = ChangeNotifier<Property>;
    using Subscription = Notifier::Subscription;

    // Loads the onboarding outcome from `defaults`; an outcome other than notCompleted starts the
    // onboarding stage at running. `defaults` outlives the model. `timeFormatter` writes the time of
    // the last statistics (the user's locale and zone when absent).
    TrustCenterViewModel(UserDefaults& defaults, RecommendedSetupProbes probes,
                         const Clock& clock = systemClock(),
                         std::unique_ptr<LocalShortTimeFormatter> timeFormatter = nullptr);
    TrustCenterViewModel(const TrustCenterViewModel&) = delete;
    TrustCenterViewModel& operator=(const TrustCenterViewModel&) = delete;

    // Told of each changed property; see ChangeNotifier for the order. The subscription may outlive
    // the model.
    [[nodiscard]] Subscription observe(Notifier::Observer observer) {
        return notifier_.observe(std::move(observer));
    }

    // --- Published properties -------------------------------------------------------------------
    Navigation navigation() const { return navigation_; }
    const std::string& headline() const { return headline_; }
    const std::string& detail() const { return detail_; }
    const std::string& recordingState() const { return recordingState_; }
    const std::string& analysisStatusText() const { return analysisStatusText_; }
    const std::string& pythonStatusText() const { return pythonStatusText_; }
    bool permissionGranted() const { return permissionGranted_; }
    bool needsPermissionAttention() const { return needsPermissionAttention_; }
    // How this session captures the screen, which words the texts on screen capture access take.
    // X11 unless the recorder says otherwise before the console is shown.
    capture::CaptureBackend captureBackend() const { return captureBackend_; }
    void setCaptureBackend(capture::CaptureBackend backend) { captureBackend_ = backend; }
    bool needsPermissionRelaunch() const { return needsPermissionRelaunch_; }
    bool needsPythonRepair() const { return needsPythonRepair_; }
    const std::optional<std::string>& analysisUnavailableReason() const { return analysisUnavailableReason_; }
    // The runtime file downloading now, while one does (the Health page and the first-run view show
    // it); runtimeDownloadText() says how far it has come, "" when none runs.
    const std::optional<setup::DownloadProgress>& runtimeDownload() const { return runtimeDownload_; }
    std::string runtimeDownloadText() const;
    const std::optional<std::string>& lastErrorMessage() const { return lastErrorMessage_; }
    bool cliInstalled() const { return cliInstalled_; }
    // The folder holding the query tool's link while the search path lacks it (a shell started now
    // does not find the tool), with the home folder as "~"; none otherwise.
    const std::optional<std::string>& cliLinkFolderOffSearchPath() const {
        return cliLinkFolderOffSearchPath_;
    }
    bool cliRepairInProgress() const { return cliRepairInProgress_; }
    const std::string& cliRepairFeedbackMessage() const { return cliRepairFeedbackMessage_; }
    bool cliRepairFeedbackIsError() const { return cliRepairFeedbackIsError_; }
    const std::optional<std::string>& cliRepairSudoCommand() const { return cliRepairSudoCommand_; }
    bool anyAgentInstalled() const { return anyAgentInstalled_; }
    bool startAtLoginEnabled() const { return startAtLoginEnabled_; }
    const std::string& displayCount() const { return displayCount_; }
    const std::string& capturedFrameCount() const { return capturedFrameCount_; }
    const std::string& analyzedFrameCount() const { return analyzedFrameCount_; }
    const std::string& pendingFrameCount() const { return pendingFrameCount_; }
    const std::string& recorderMemoryText() const { return recorderMemoryText_; }
    const std::string& bridgeMemoryText() const { return bridgeMemoryText_; }
    const std::string& bridgeCPUText() const { return bridgeCPUText_; }
    const std::string& statsUpdatedAtText() const { return statsUpdatedAtText_; }
    const setup::CLISyncStatus& cliSyncStatus() const { return cliSyncStatus_; }
    bool analysisDegraded() const { return analysisDegraded_; }
    const std::string& pipelineActivityText() const { return pipelineActivityText_; }
    const std::string& currentJobText() const { return currentJobText_; }
    const std::string& bridgeStateText() const { return bridgeStateText_; }
    const std::string& glinerStateText() const { return glinerStateText_; }
    const std::string& backfillStateText() const { return backfillStateText_; }
    FirstQuestionStatus firstQuestionStatus() const { return firstQuestionStatus_; }
    const std::string& firstQuestionAnswer() const { return firstQuestionAnswer_; }
    const std::vector<FirstQuestionEvidenceItem>& firstQuestionEvidence() const {
        return firstQuestionEvidence_;
    }
    const std::string& firstQuestionDetail() const { return firstQuestionDetail_; }
    const std::optional<std::string>& firstQuestionErrorMessage() const { return firstQuestionErrorMessage_; }
    OnboardingOutcome onboardingOutcome() const { return onboardingOutcome_; }
    OnboardingStage onboardingStage() const { return onboardingStage_; }
    const std::optional<CachedFirstQuestionAnswer>& cachedFirstQuestionAnswer() const {
        return cachedFirstQuestionAnswer_;
    }
    const std::string& firstQuestionPrompt() const { return firstQuestionPrompt_; }
    const std::string& onboardingReadinessDetail() const { return onboardingReadinessDetail_; }
    // Whether a tray host shows the recorder's icon, so that texts may point to it; true until the
    // recorder says otherwise.
    bool trayAvailable() const { return trayAvailable_; }

    // Written by the sidebar and by the start-up's open-console, open-learn and dismiss callbacks.
    void setNavigation(Navigation navigation);
    // The start-up keeps the answer of a successful question here.
    void setCachedFirstQuestionAnswer(std::optional<CachedFirstQuestionAnswer> answer);

    // The callbacks (onResetOnboarding, onRepairPython, …) are the port's: absent until the start-up
    // sets them, called only when set.

    // --- Recorder status --------------------------------------------------------------------------
    // The recorder's state as the recorder last said it; none before it said one.
    const std::optional<status::RecorderState>& recorderState() const { return recorderState_; }
    void setRecorderState(const status::RecorderState& state);
    void setRunning(bool paused);
    void setPermissionNeeded();
    void setPermissionGranted();
    void setPermissionRelaunchRequired();
    // An empty message is kept as an empty message; only a non-empty one changes the headline.
    void setError(std::optional<std::string> message);
    // Also ends the figures of the download reported before: they belong to the previous step.
    void setSetupProgress(std::string_view message);
    // "installing...", "loading", "ready", "repairing...", "error" (matched trimmed, in any case);
    // empty means checking; any other word is shown as written.
    void setPythonStatus(std::string_view status);
    // While a reason is set, the Python texts name it, no repair is offered, and an "error" word
    // does not replace it; clearing it leaves the texts to the next Python status.
    void setAnalysisUnavailableReason(std::optional<std::string> reason);
    // The Python status "error" with "The Python repair failed: <reason>" as its text; a set
    // analysis-unavailable reason stays in its place.
    void setPythonRepairFailed(std::string_view reason);
    void setAnalysisDegraded(bool degraded);
    void setRuntimeDownload(std::optional<setup::DownloadProgress> progress);
    void setTrayAvailable(bool available);
    void setCLISyncStatus(setup::CLISyncStatus status);

    // --- Telemetry and pipeline activity ----------------------------------------------------------
    void resetTelemetry();
    void updateTelemetry(const status::StatsSnapshot& snapshot);
    void updateDisplayCountTelemetry(std::int64_t count);
    // Absent: resetPipelineActivity().
    void updatePipelineActivity(const std::optional<statusfiles::PipelineSnapshot>& snapshot);
    void resetPipelineActivity();

    // --- Recommended set-up -----------------------------------------------------------------------
    // Re-checks screen capture access (only while the recorder has not started), then reads start at
    // login, the query tool on the search path and the agents' skills.
    void refreshRecommendedSetup();
    ScreenRecordingSetupState screenRecordingSetupState() const;

    // --- Query-tool repair ------------------------------------------------------------------------
    void startCLIRepair();
    void finishCLIRepairSuccess(std::string message, std::optional<std::string> sudoCommand);
    void finishCLIRepairFailure(std::string message);

    // --- Callback forwarders ----------------------------------------------------------------------
    void openTrustConsole();
    void openLearningCenter();
    void openSystemSettings();
    void checkPermissionAndContinue();
    void chooseMonitors();

    // --- Onboarding (TrustCenterViewModelOnboarding.cpp) ------------------------------------------
    // The first three do nothing once the onboarding has ended (outcome activated or dismissed).
    void setOnboardingSetupRequired(std::string_view message);
    void setOnboardingWarmingUp(std::string_view message);
    void setOnboardingReady(std::optional<CachedFirstQuestionAnswer> cachedAnswer);
    void activateOnboarding();
    void dismissOnboarding();
    void goToTrustConsoleAfterFirstAnswer();
    void resetOnboardingForDebugging();

    // --- First question (TrustCenterViewModelOnboarding.cpp) --------------------------------------
    void selectPrompt(std::string prompt);
    void askFirstQuestion();
    void startFirstQuestion();
    // `evidence` comes oldest first and is published newest first.
    void finishFirstQuestion(std::string_view answer, std::vector<FirstQuestionEvidenceItem> evidence,
                             std::string_view timeSpanText);
    void failFirstQuestion(std::string message);
    void markFirstQuestionUnavailable(std::string message);

    // Whether the window gives itself to the onboarding shell instead of the console.
    bool shouldShowOnboardingShell() const;
    // Whether the Learn section may be offered yet.
    bool learningCenterAvailable() const;
    FirstQuestionAnswerPresentation firstQuestionAnswerPresentation() const;

private:
    // The Python environment as the status words tell it; custom keeps a word nobody knows.
    enum class PythonState { custom, checking, installing, loading, ready, repairing, error };

    void applyHealthyTexts();
    // Whether rebuilding the Python environment can mend analysis: the environment has failed, and
    // not for runtime files that never arrived.
    bool pythonRepairCanHelp() const;
    // The Python state "error" with the analysis-unavailable reason as its text, no repair offered.
    void showAnalysisUnavailableReason();
    void recheckPermission();
    void warmUp(std::string_view message);
    void storeOutcome(OnboardingOutcome outcome);
    static void call(const std::function<void()>& callback);

    Notifier notifier_;

    Navigation navigation_ = Navigation::health;
    std::string headline_ = "Orvalen is getting ready";
    std::string detail_ = "Check Health first to confirm permissions, Python, and setup status.";
    std::string recordingState_ = "Starting";
    std::string analysisStatusText_ = "Waiting for analysis status";
    std::string pythonStatusText_ = "Checking Python environment";
    bool permissionGranted_ = false;
    bool needsPermissionAttention_ = false;
    capture::CaptureBackend captureBackend_ = capture::CaptureBackend::x11;
    bool needsPermissionRelaunch_ = false;
    bool needsPythonRepair_ = false;
    std::optional<std::string> analysisUnavailableReason_;
    std::optional<setup::DownloadProgress> runtimeDownload_;
    std::optional<std::string> lastErrorMessage_;
    bool cliInstalled_ = false;
    std::optional<std::string> cliLinkFolderOffSearchPath_;
    bool cliRepairInProgress_ = false;
    std::string cliRepairFeedbackMessage_;
    bool cliRepairFeedbackIsError_ = false;
    std::optional<std::string> cliRepairSudoCommand_;
    bool anyAgentInstalled_ = false;
    bool startAtLoginEnabled_ = false;
    std::string displayCount_;
    std::string capturedFrameCount_;
    std::string analyzedFrameCount_;
    std::string pendingFrameCount_;
    std::string recorderMemoryText_;
    std::string bridgeMemoryText_;
    std::string bridgeCPUText_;
    std::string statsUpdatedAtText_;
    setup::CLISyncStatus cliSyncStatus_ = setup::CLISyncStatus::inSync();
    bool analysisDegraded_ = false;
    std::string pipelineActivityText_;
    std::string currentJobText_;
    std::string bridgeStateText_;
    std::string glinerStateText_;
    std::string backfillStateText_;
    FirstQuestionStatus firstQuestionStatus_ = FirstQuestionStatus::idle;
    std::string firstQuestionAnswer_;
    std::vector<FirstQuestionEvidenceItem> firstQuestionEvidence_;
    std::string firstQuestionDetail_;
    std::optional<std::string> firstQuestionErrorMessage_;
    OnboardingOutcome onboardingOutcome_ = OnboardingOutcome::notCompleted;
    OnboardingStage onboardingStage_ = OnboardingStage::warmingUp;
    std::optional<CachedFirstQuestionAnswer> cachedFirstQuestionAnswer_;
    std::string firstQuestionPrompt_;
    std::string onboardingReadinessDetail_;
    bool trayAvailable_ = true;
    std::optional<status::RecorderState> recorderState_;

    UserDefaults& defaults_;
    RecommendedSetupProbes probes_;
    const Clock& clock_;
    std::unique_ptr<LocalShortTimeFormatter> timeFormatter_;
    PythonState pythonState_ = PythonState::checking;
    std::string pythonCustomText_;  // the word kept by PythonState::custom
    bool hasRecorderStarted_ = false;
    bool isRecorderPaused_ = false;  // meaningful only while hasRecorderStarted_
};

}  // namespace orvalen::console

// ConsoleViewModel.h: the one observable state of the Trust Console. The recorder's start-up
// makes one, before any window, and keeps it for the life of the process; it pushes everything the
// console shows into it: the recorder's state (status::RecorderState, which carries the set-up's
// progress and its download's figures), the tray's statistics every 5 s, the pipeline monitor's
// snapshot, the query tool's sync and repair, the onboarding and first-question events. The window,
// the pages and the support page read its properties, observe its changes and call its operations
// and callbacks. What the pages say of the recorder comes from its state, in the state's own words
// (Status/RecorderStateTexts.h): the view model keeps no text of its own about it.
//
// The application delegate knows it through ConsoleViewModelPort, whose operations and callbacks are
// these.
//
// Plain C++, no Qt: observers are told which property changed (ChangeNotifier), once per operation
// and only for properties whose value changed. Main thread only; no operation throws or fails, and
// every input is accepted. Apart from the onboarding outcome, kept in the user's settings, nothing
// survives a relaunch. It owns no timer, thread, file or process; its only outside calls are the
// recommended-set-up probes.
//
// The operations of the onboarding and the first question are in ConsoleViewModelOnboarding.cpp.
#pragma once

#include <Capture/CaptureBackend.h>
#include <ConsolePages/ChangeNotifier.h>
#include <ConsolePages/FirstQuestionAnswerPresentation.h>
#include <ConsolePages/OnboardingTypes.h>
#include <ConsolePages/RecommendedSetupProbes.h>
#include <ConsolePages/ConsoleNavigation.h>
#include <ConsolePages/ConsoleViewModel.port.h>
#include <ConsolePages/ConsoleSettingsStore.port.h>
#include <Setup/CLIInstaller.h>
#include <FirstQuestion/CachedFirstQuestionAnswer.h>
#include <Status/RecorderState.h>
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

class ConsoleViewModel final : public ConsoleViewModelPort {
public:
    using FirstQuestionEvidenceItem = status::FirstQuestionEvidenceItem;
    using CachedFirstQuestionAnswer = status::CachedFirstQuestionAnswer;

    // The published properties, in declaration order.
    enum class Property {
        navigation,
        recorderState,
        screenCaptureCheck,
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
        trayAvailable,
        cliLinkFolderOffSearchPath,
    };
    using Notifier = ChangeNotifier<Property>;
    using Subscription = Notifier::Subscription;

    // Loads the onboarding outcome from `defaults`; an outcome other than notCompleted starts the
    // onboarding stage at running. `defaults` outlives the model. `timeFormatter` writes the time of
    // the last statistics (the user's locale and zone when absent).
    ConsoleViewModel(ConsoleSettingsStore& defaults, RecommendedSetupProbes probes,
                     const Clock& clock = systemClock(),
                     std::unique_ptr<LocalShortTimeFormatter> timeFormatter = nullptr);
    ConsoleViewModel(const ConsoleViewModel&) = delete;
    ConsoleViewModel& operator=(const ConsoleViewModel&) = delete;

    // Told of each changed property; see ChangeNotifier for the order. The subscription may outlive
    // the model.
    [[nodiscard]] Subscription observe(Notifier::Observer observer) {
        return notifier_.observe(std::move(observer));
    }

    // --- Published properties -------------------------------------------------------------------
    Navigation navigation() const { return navigation_; }
    // How this session captures the screen, which words the texts on screen capture access take.
    // X11 unless the recorder says otherwise before the console is shown.
    capture::CaptureBackend captureBackend() const { return captureBackend_; }
    void setCaptureBackend(capture::CaptureBackend backend) { captureBackend_ = backend; }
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
    // When the figures shown were counted (the short local time); none while none hold.
    const std::optional<std::string>& statsUpdatedAt() const { return statsUpdatedAt_; }
    const setup::CLISyncStatus& cliSyncStatus() const { return cliSyncStatus_; }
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
    // Why the first run waits for set-up, while it does.
    const std::optional<SetupRequiredReason>& setupRequiredReason() const { return setupRequiredReason_; }
    // Whether a tray host shows the recorder's icon, so that texts may point to it; true until the
    // recorder says otherwise.
    bool trayAvailable() const { return trayAvailable_; }

    // Written by the sidebar and by the start-up's open-console, open-learn and dismiss callbacks.
    void setNavigation(Navigation navigation);
    // The start-up keeps the answer of a successful question here.
    void setCachedFirstQuestionAnswer(std::optional<CachedFirstQuestionAnswer> answer);

    // The callbacks (onResetOnboarding, onRepairPython, …) are the port's: absent until the start-up
    // sets them, called only when set.

    // --- The recorder's state ------------------------------------------------------------------------
    // What the recorder records and why not, and how analysis goes, as the recorder last said it;
    // before it said anything, the state of a recorder that starts.
    const status::RecorderState& recorderState() const { return recorderState_; }
    void setRecorderState(const status::RecorderState& state);
    // Read from the state:
    // The problem that stops recording or holds it until the person acts (an error, a display that
    // cannot be captured, a full disk), in the recorder's words; none while none holds.
    std::optional<std::string> recordingProblem() const;
    // A repair of the Python environment may mend analysis: the console offers it.
    bool needsPythonRepair() const { return recorderState_.repairHelps; }
    // Why analysis cannot run where no repair of Python helps (the runtime files could not be
    // downloaded, no model fits); none otherwise. The console names it and offers no repair.
    std::optional<std::string> analysisUnavailableReason() const;
    // The runtime file downloading now, while one does (the Health page and the first-run view show
    // it); runtimeDownloadText() says how far it has come, "" when none runs.
    const std::optional<setup::DownloadProgress>& runtimeDownload() const {
        return recorderState_.downloadProgress;
    }
    std::string runtimeDownloadText() const;
    // Screen capture access as Health says it: the recorder's own answer once it has one, else the
    // console's own check (refreshRecommendedSetup()). Access that the check finds while the recorder
    // still waits for it takes effect only after a relaunch.
    ScreenCaptureAccessState screenCaptureAccessState() const;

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
    // Checks screen capture access (only while the recorder has not found it itself), then reads
    // start at login, the query tool on the search path and the agents' skills.
    void refreshRecommendedSetup();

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

    // --- Onboarding (ConsoleViewModelOnboarding.cpp) ------------------------------------------
    // The first three do nothing once the onboarding has ended (outcome activated or dismissed).
    void setOnboardingSetupRequired(SetupRequiredReason reason);
    void setOnboardingWarmingUp(std::string_view message);
    void setOnboardingReady(std::optional<CachedFirstQuestionAnswer> cachedAnswer);
    void activateOnboarding();
    void dismissOnboarding();
    void goToTrustConsoleAfterFirstAnswer();
    void resetOnboardingForDebugging();

    // --- First question (ConsoleViewModelOnboarding.cpp) --------------------------------------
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
    // What the console's own check of screen capture access found; none before it ran.
    enum class ScreenCaptureCheck { none, allowed, denied };

    void checkScreenCapture();
    void storeOutcome(OnboardingOutcome outcome);
    void warmUp(std::string_view message);
    static void call(const std::function<void()>& callback);

    Notifier notifier_;

    Navigation navigation_ = Navigation::health;
    status::RecorderState recorderState_ = status::recorderState(status::RecorderFacts{});
    ScreenCaptureCheck screenCaptureCheck_ = ScreenCaptureCheck::none;
    capture::CaptureBackend captureBackend_ = capture::CaptureBackend::x11;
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
    std::optional<std::string> statsUpdatedAt_;
    setup::CLISyncStatus cliSyncStatus_ = setup::CLISyncStatus::inSync();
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
    std::optional<SetupRequiredReason> setupRequiredReason_;
    bool trayAvailable_ = true;

    ConsoleSettingsStore& defaults_;
    RecommendedSetupProbes probes_;
    const Clock& clock_;
    std::unique_ptr<LocalShortTimeFormatter> timeFormatter_;
};

}  // namespace orvalen::console

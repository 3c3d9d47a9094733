// ConsoleViewModel.port.h: the Trust Console's observable state, as the application delegate
// uses it: the delegate gives it every recorder state (which carries the set-up's progress), the
// telemetry and the pipeline's activity, drives the onboarding, and connects the console's actions
// through the callbacks below. The console's own view model (ConsoleViewModel) implements it; the
// delegate's tests use a recording fake. (Named ...Port so that the view model itself can keep the
// plain name.)
//
// Main thread only; no operation fails.
#pragma once

#include <ConsolePages/OnboardingTypes.h>
#include <ConsolePages/ConsoleNavigation.h>
#include <Setup/CLIInstaller.h>
#include <FirstQuestion/CachedFirstQuestionAnswer.h>
#include <Status/RecorderState.h>
#include <Status/StatsSnapshot.h>

#include <OrvalenStatusFiles/PipelineSnapshot.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::console {

class ConsoleViewModelPort {
public:
    using Navigation = ::orvalen::console::Navigation;
    using OnboardingOutcome = ::orvalen::console::OnboardingOutcome;
    using OnboardingStage = ::orvalen::console::OnboardingStage;
    using CachedFirstQuestionAnswer = status::CachedFirstQuestionAnswer;
    using FirstQuestionEvidenceItem = status::FirstQuestionEvidenceItem;

    virtual ~ConsoleViewModelPort() = default;

    // --- Properties the delegate reads or writes -------------------------------------------------
    virtual Navigation navigation() const = 0;
    virtual void setNavigation(Navigation navigation) = 0;
    virtual OnboardingOutcome onboardingOutcome() const = 0;
    virtual OnboardingStage onboardingStage() const = 0;
    virtual const std::optional<CachedFirstQuestionAnswer>& cachedFirstQuestionAnswer() const = 0;
    virtual void setCachedFirstQuestionAnswer(std::optional<CachedFirstQuestionAnswer> answer) = 0;
    virtual const std::string& firstQuestionPrompt() const = 0;
    virtual bool shouldShowOnboardingShell() const = 0;

    // --- The recorder's state -------------------------------------------------------------------------
    // What the recorder records and why not, how analysis goes, how far its set-up has come: every
    // page that speaks of the recorder says this, in its own words.
    virtual void setRecorderState(const status::RecorderState& state) = 0;
    virtual void setCLISyncStatus(setup::CLISyncStatus status) = 0;
    // Whether a tray host shows the recorder's icon: texts point to the tray only then.
    virtual void setTrayAvailable(bool available) = 0;

    // --- Telemetry -----------------------------------------------------------------------------------
    // The eight telemetry texts show "—".
    virtual void resetTelemetry() = 0;
    virtual void updateTelemetry(const status::StatsSnapshot& snapshot) = 0;
    // None: the empty state of every activity text.
    virtual void updatePipelineActivity(const std::optional<statusfiles::PipelineSnapshot>& snapshot) = 0;
    virtual void updateDisplayCountTelemetry(std::int64_t count) = 0;

    // --- Onboarding and the first question -----------------------------------------------------------
    virtual void setOnboardingWarmingUp(std::string_view text) = 0;
    virtual void setOnboardingSetupRequired(SetupRequiredReason reason) = 0;
    virtual void setOnboardingReady(std::optional<CachedFirstQuestionAnswer> cachedAnswer) = 0;
    virtual void goToTrustConsoleAfterFirstAnswer() = 0;
    // Records the dismissal, then calls onDismissOnboarding.
    virtual void dismissOnboarding() = 0;
    // Forgets the stored outcome, then calls onResetOnboarding.
    virtual void resetOnboardingForDebugging() = 0;
    virtual void startFirstQuestion() = 0;
    virtual void finishFirstQuestion(std::string_view answer, std::vector<FirstQuestionEvidenceItem> evidence,
                                     std::string_view timeSpanText) = 0;
    virtual void failFirstQuestion(std::string message) = 0;
    virtual void markFirstQuestionUnavailable(std::string message) = 0;

    // --- Query-tool repair ---------------------------------------------------------------------------
    virtual void startCLIRepair() = 0;
    virtual void finishCLIRepairSuccess(std::string message, std::optional<std::string> sudoCommand) = 0;
    virtual void finishCLIRepairFailure(std::string message) = 0;

    virtual void refreshRecommendedSetup() = 0;

    // --- The console's actions -----------------------------------------------------------------------
    std::function<void()> onRepairPython;
    std::function<void()> onRepairCLI;
    std::function<void()> onRelaunch;
    std::function<void()> onAskFirstQuestion;
    std::function<void()> onDismissOnboarding;
    std::function<void()> onOpenTrustConsole;
    std::function<void()> onOpenLearningCenter;
    std::function<void()> onOpenSystemSettings;
    std::function<void()> onCheckPermissionAndContinue;
    // The desktop's screen sharing dialog once more, to choose the monitors to record.
    std::function<void()> onChooseMonitors;
    std::function<void()> onResetOnboarding;
    std::function<void()> onCopyCLISudoCommand;
    std::function<void()> onOpenPublicIssue;
    // Without a tray host the console carries the tray's two controls: true pauses recording,
    // false resumes it (the user's own pause); and quitting the recorder.
    std::function<void(bool pause)> onPauseResume;
    std::function<void()> onQuit;
};

}  // namespace orvalen::console

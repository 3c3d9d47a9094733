#include "StandInStatusSurfaces.h"

#include <memory>

namespace orvalen::app {

namespace {

class StandInViewModel final : public console::TrustCenterViewModelPort {
public:
    Navigation navigation() const override { return navigation_; }
    void setNavigation(Navigation navigation) override { navigation_ = navigation; }
    OnboardingOutcome onboardingOutcome() const override { return outcome_; }
    OnboardingStage onboardingStage() const override { return stage_; }
    bool permissionGranted() const override { return permissionGranted_; }
    const std::optional<CachedFirstQuestionAnswer>& cachedFirstQuestionAnswer() const override { return answer_; }
    void setCachedFirstQuestionAnswer(std::optional<CachedFirstQuestionAnswer> answer) override {
        answer_ = std::move(answer);
    }
    const std::string& firstQuestionPrompt() const override { return prompt_; }
    bool shouldShowOnboardingShell() const override { return false; }

    void setRunning(bool) override { permissionGranted_ = true; }
    void setAnalysisDegraded(bool) override {}
    void setError(std::optional<std::string>) override {}
    void setPermissionNeeded() override { permissionGranted_ = false; }
    void setPermissionGranted() override { permissionGranted_ = true; }
    void setSetupProgress(std::string_view) override {}
    void setPythonStatus(std::string_view) override {}
    void setCLISyncStatus(setup::CLISyncStatus) override {}
    void resetTelemetry() override {}
    void updateTelemetry(const status::StatsSnapshot&) override {}
    void updatePipelineActivity(const std::optional<statusfiles::PipelineSnapshot>&) override {}
    void updateDisplayCountTelemetry(std::int64_t) override {}
    void setOnboardingWarmingUp(std::string_view) override {}
    void setOnboardingSetupRequired(std::string_view) override {}
    void setOnboardingReady(std::optional<CachedFirstQuestionAnswer> cachedAnswer) override {
        answer_ = std::move(cachedAnswer);
    }
    void goToTrustConsoleAfterFirstAnswer() override { stage_ = OnboardingStage::running; }
    void dismissOnboarding() override {
        outcome_ = OnboardingOutcome::dismissed;
        stage_ = OnboardingStage::running;
        if (onDismissOnboarding) {
            onDismissOnboarding();
        }
    }
    void resetOnboardingForDebugging() override {
        outcome_ = OnboardingOutcome::notCompleted;
        stage_ = OnboardingStage::setupRequired;
        permissionGranted_ = false;
        if (onResetOnboarding) {
            onResetOnboarding();
        }
    }
    void startFirstQuestion() override {}
    void finishFirstQuestion(std::string_view, std::vector<FirstQuestionEvidenceItem>, std::string_view) override {}
    void failFirstQuestion(std::string) override {}
    void markFirstQuestionUnavailable(std::string) override {}
    void startCLIRepair() override {}
    void finishCLIRepairSuccess(std::string, std::optional<std::string>) override {}
    void finishCLIRepairFailure(std::string) override {}
    void refreshRecommendedSetup() override {}

private:
    Navigation navigation_ = Navigation::health;
    OnboardingOutcome outcome_ = OnboardingOutcome::notCompleted;
    OnboardingStage stage_ = OnboardingStage::warmingUp;
    bool permissionGranted_ = false;
    std::optional<CachedFirstQuestionAnswer> answer_;
    std::string prompt_;
};

class StandInWindow final : public console::TrustCenterWindowControllerPort {
public:
    void open() override {}
};

}  // namespace

RecorderSurfaces makeStandInSurfaces() {
    RecorderSurfaces surfaces;
    surfaces.viewModel = [] { return std::make_unique<StandInViewModel>(); };
    surfaces.windowController = [](console::TrustCenterViewModelPort&) { return std::make_unique<StandInWindow>(); };
    return surfaces;
}

}  // namespace orvalen::app

// ConsoleViewModelOnboarding.cpp: the onboarding and the first question of ConsoleViewModel. The
// outcome is written to the user's settings when the onboarding ends (activated, dismissed) and
// removed by a reset; notCompleted is never written. Once the outcome is activated or dismissed,
// the stage operations the start-up's probe loop and permission events call change nothing, so
// nothing pulls a finished onboarding back; only a reset does.
#include "ConsoleViewModel.h"

#include "ConsoleTexts.h"

#include <OrvalenFoundation/WhiteSpace.h>

#include <algorithm>

namespace orvalen::console {

namespace {

// The message trimmed, or the waiting text when nothing is left.
std::string readinessText(std::string_view message) {
    std::string trimmed = trimWhiteSpace(message);
    return trimmed.empty() ? std::string(texts::kWaitingForObservations) : trimmed;
}

// Where an answer comes from, said with its time span ("since 2:05 PM", "between … and …").
std::string sourceText(std::string_view timeSpan) {
    const std::string trimmed = trimWhiteSpace(timeSpan);
    return trimmed.empty() ? std::string("From your recent analyzed observations.")
                           : "From your work " + trimmed + ".";
}

}  // namespace

void ConsoleViewModel::setOnboardingSetupRequired(SetupRequiredReason reason) {
    if (onboardingOutcome_ != OnboardingOutcome::notCompleted) {
        return;
    }
    const Notifier::Batch batch(notifier_);
    notifier_.assign(onboardingStage_, OnboardingStage::setupRequired, Property::onboardingStage);
    notifier_.assign(
        onboardingReadinessDetail_,
        std::string(reason == SetupRequiredReason::accessStillMissing ? texts::kScreenCaptureStillMissing
                                                                      : texts::kScreenCaptureMissing),
        Property::onboardingReadinessDetail);
    setupRequiredReason_ = reason;
}

void ConsoleViewModel::setOnboardingWarmingUp(std::string_view message) {
    const Notifier::Batch batch(notifier_);
    warmUp(message);
}

void ConsoleViewModel::setOnboardingReady(std::optional<CachedFirstQuestionAnswer> cachedAnswer) {
    if (onboardingOutcome_ != OnboardingOutcome::notCompleted) {
        return;
    }
    const Notifier::Batch batch(notifier_);
    notifier_.assign(onboardingStage_, OnboardingStage::ready, Property::onboardingStage);
    if (cachedAnswer) {
        notifier_.assign(firstQuestionDetail_, sourceText(cachedAnswer->timeSpanText),
                         Property::firstQuestionDetail);
    }
    notifier_.assign(cachedFirstQuestionAnswer_, std::move(cachedAnswer),
                     Property::cachedFirstQuestionAnswer);
}

void ConsoleViewModel::activateOnboarding() {
    const Notifier::Batch batch(notifier_);
    storeOutcome(OnboardingOutcome::activated);
    notifier_.assign(onboardingStage_, OnboardingStage::firstAnswer, Property::onboardingStage);
}

void ConsoleViewModel::dismissOnboarding() {
    {
        const Notifier::Batch batch(notifier_);
        storeOutcome(OnboardingOutcome::dismissed);
        notifier_.assign(onboardingStage_, OnboardingStage::running, Property::onboardingStage);
    }
    call(onDismissOnboarding);
}

void ConsoleViewModel::goToTrustConsoleAfterFirstAnswer() {
    notifier_.assign(onboardingStage_, OnboardingStage::running, Property::onboardingStage);
}

void ConsoleViewModel::resetOnboardingForDebugging() {
    {
        const Notifier::Batch batch(notifier_);
        defaults_.remove(kOnboardingOutcomeKey);
        notifier_.assign(onboardingOutcome_, OnboardingOutcome::notCompleted, Property::onboardingOutcome);
        notifier_.assign(cachedFirstQuestionAnswer_, std::optional<CachedFirstQuestionAnswer>(),
                         Property::cachedFirstQuestionAnswer);
        notifier_.assign(firstQuestionStatus_, FirstQuestionStatus::idle, Property::firstQuestionStatus);
        notifier_.assign(firstQuestionAnswer_, std::string(), Property::firstQuestionAnswer);
        notifier_.assign(firstQuestionEvidence_, std::vector<FirstQuestionEvidenceItem>(),
                         Property::firstQuestionEvidence);
        notifier_.assign(firstQuestionErrorMessage_, std::optional<std::string>(),
                         Property::firstQuestionErrorMessage);
        notifier_.assign(firstQuestionDetail_, std::string(texts::kFirstQuestionDetail),
                         Property::firstQuestionDetail);
        notifier_.assign(onboardingReadinessDetail_, std::string(texts::kWaitingForObservations),
                         Property::onboardingReadinessDetail);
        // As the recorder's onboarding loop decides: warming up once the recorder has access.
        if (recorderState_.accessGranted) {
            notifier_.assign(onboardingStage_, OnboardingStage::warmingUp, Property::onboardingStage);
            setupRequiredReason_.reset();
        } else {
            notifier_.assign(onboardingStage_, OnboardingStage::setupRequired, Property::onboardingStage);
            notifier_.assign(onboardingReadinessDetail_, std::string(texts::kScreenCaptureMissing),
                             Property::onboardingReadinessDetail);
            setupRequiredReason_ = SetupRequiredReason::accessMissing;
        }
    }
    call(onResetOnboarding);
}

void ConsoleViewModel::selectPrompt(std::string prompt) {
    notifier_.assign(firstQuestionPrompt_, std::move(prompt), Property::firstQuestionPrompt);
}

void ConsoleViewModel::askFirstQuestion() {
    call(onAskFirstQuestion);
}

void ConsoleViewModel::startFirstQuestion() {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(firstQuestionStatus_, FirstQuestionStatus::loading, Property::firstQuestionStatus);
    notifier_.assign(firstQuestionAnswer_, std::string(), Property::firstQuestionAnswer);
    notifier_.assign(firstQuestionEvidence_, std::vector<FirstQuestionEvidenceItem>(),
                     Property::firstQuestionEvidence);
    notifier_.assign(firstQuestionErrorMessage_, std::optional<std::string>(),
                     Property::firstQuestionErrorMessage);
    notifier_.assign(firstQuestionDetail_, std::string("Packaging recent observations\u2026"),
                     Property::firstQuestionDetail);
}

void ConsoleViewModel::finishFirstQuestion(std::string_view answer,
                                           std::vector<FirstQuestionEvidenceItem> evidence,
                                           std::string_view timeSpanText) {
    const Notifier::Batch batch(notifier_);
    std::reverse(evidence.begin(), evidence.end());  // newest first
    notifier_.assign(firstQuestionStatus_, FirstQuestionStatus::answered, Property::firstQuestionStatus);
    notifier_.assign(firstQuestionAnswer_, trimWhiteSpace(answer), Property::firstQuestionAnswer);
    notifier_.assign(firstQuestionEvidence_, std::move(evidence), Property::firstQuestionEvidence);
    notifier_.assign(firstQuestionErrorMessage_, std::optional<std::string>(),
                     Property::firstQuestionErrorMessage);
    notifier_.assign(firstQuestionDetail_, sourceText(timeSpanText), Property::firstQuestionDetail);
    activateOnboarding();
}

void ConsoleViewModel::failFirstQuestion(std::string message) {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(firstQuestionStatus_, FirstQuestionStatus::failed, Property::firstQuestionStatus);
    notifier_.assign(firstQuestionAnswer_, std::string(), Property::firstQuestionAnswer);
    notifier_.assign(firstQuestionEvidence_, std::vector<FirstQuestionEvidenceItem>(),
                     Property::firstQuestionEvidence);
    notifier_.assign(firstQuestionDetail_,
                     std::string("Couldn\u2019t answer from recent observations right now."),
                     Property::firstQuestionDetail);
    notifier_.assign(firstQuestionErrorMessage_, std::optional<std::string>(std::move(message)),
                     Property::firstQuestionErrorMessage);
    warmUp(texts::kAnalysisWarmingUp);
}

void ConsoleViewModel::markFirstQuestionUnavailable(std::string message) {
    const Notifier::Batch batch(notifier_);
    notifier_.assign(firstQuestionStatus_, FirstQuestionStatus::unavailable, Property::firstQuestionStatus);
    notifier_.assign(firstQuestionAnswer_, std::string(), Property::firstQuestionAnswer);
    notifier_.assign(firstQuestionEvidence_, std::vector<FirstQuestionEvidenceItem>(),
                     Property::firstQuestionEvidence);
    notifier_.assign(firstQuestionErrorMessage_, std::optional<std::string>(),
                     Property::firstQuestionErrorMessage);
    notifier_.assign(firstQuestionDetail_, message, Property::firstQuestionDetail);
    warmUp(message);
}

bool ConsoleViewModel::shouldShowOnboardingShell() const {
    if (onboardingStage_ == OnboardingStage::running) {
        return false;
    }
    return onboardingOutcome_ == OnboardingOutcome::notCompleted ||
           onboardingStage_ == OnboardingStage::firstAnswer;
}

bool ConsoleViewModel::learningCenterAvailable() const {
    return onboardingOutcome_ != OnboardingOutcome::notCompleted ||
           onboardingStage_ == OnboardingStage::ready || cachedFirstQuestionAnswer_.has_value();
}

FirstQuestionAnswerPresentation ConsoleViewModel::firstQuestionAnswerPresentation() const {
    return presentFirstQuestionAnswer(firstQuestionAnswer_);
}

void ConsoleViewModel::warmUp(std::string_view message) {
    if (onboardingOutcome_ != OnboardingOutcome::notCompleted) {
        return;
    }
    notifier_.assign(onboardingReadinessDetail_, readinessText(message), Property::onboardingReadinessDetail);
    setupRequiredReason_.reset();
    if (onboardingStage_ != OnboardingStage::ready && onboardingStage_ != OnboardingStage::firstAnswer) {
        notifier_.assign(onboardingStage_, OnboardingStage::warmingUp, Property::onboardingStage);
    }
}

void ConsoleViewModel::storeOutcome(OnboardingOutcome outcome) {
    notifier_.assign(onboardingOutcome_, outcome, Property::onboardingOutcome);
    defaults_.setString(kOnboardingOutcomeKey, std::string(rawValue(outcome)));
}

}  // namespace orvalen::console

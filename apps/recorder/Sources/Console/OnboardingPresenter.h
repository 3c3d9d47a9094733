// OnboardingPresenter.h: what the first-run shell and its first-question view derive from the view
// model, without widgets. The shell follows the onboarding stage alone; the first-question view
// follows the stage and the first question's status, prompt, answer and evidence. Pure functions of
// the view model, recomputed at every draw. Main thread.
#pragma once

#include <Console/OrvalenTheme.h>
#include <Console/TrustCenterViewModel.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace orvalen::console {

// The shell's stage content: the permission step, the warm-up, the first-question view, or the
// completion card.
enum class OnboardingContent { setupRequired, warmingUp, firstQuestion, running };

struct OnboardingShellState {
    std::string statusLabel;
    StatusTone statusTone;
    std::string footerText;
    OnboardingContent content;
};

OnboardingShellState onboardingShellState(OnboardingStage stage);

// The first-question view's content, chosen in this order: the stage firstAnswer always shows the
// answer; otherwise failed, unavailable, answered (answer), idle and loading (ready).
enum class FirstQuestionContent { ready, answer, failed, unavailable };

FirstQuestionContent firstQuestionContent(OnboardingStage stage, FirstQuestionStatus status);

struct PromptChoice {
    const char* title;   // the chip's caption
    const char* prompt;  // the question it selects
};

// "Catch me up", "Find open loops", "Draft a recap", in display order.
extern const std::array<PromptChoice, 3> kPromptChoices;

struct AskButtonState {
    std::string title;  // "Ask" / "Answering…"
    bool showsProgress;
    bool enabled;
};

AskButtonState askButtonState(const TrustCenterViewModel& viewModel);

// The evidence shown: all while `showAll`, else the first six.
struct EvidenceWindow {
    std::size_t shownCount;
    std::optional<std::string> showMoreTitle;  // "Show <n> more" while items are hidden
};

inline constexpr std::size_t kEvidenceShownAtFirst = 6;

EvidenceWindow evidenceWindow(std::size_t itemCount, bool showAll);

// The failed content's message: the error trimmed, or "Analysis is still warming up. Keep working
// normally." when there is none or it trims to nothing.
std::string failedFirstQuestionMessage(const std::optional<std::string>& errorMessage);

}  // namespace orvalen::console

// OnboardingPresenter.h: what the first-run shell and its first-question view derive from the view
// model, without widgets. The shell follows the onboarding stage and the readiness detail, and says
// what is true in this installation: while analysis cannot run, a recorder that captures without it
// (no warm-up, no answer promised); without a tray host, this window rather than a tray to come back
// to. The first-question view follows the stage and the first question's status, prompt, answer and
// evidence. Pure functions of the view model, recomputed at every draw. Main thread.
#pragma once

#include <ConsolePages/ConsoleViewModel.h>
#include <ConsolePages/StatusTone.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What the shell's words depend on besides the stage.
struct OnboardingCircumstances {
    bool analysisUnavailable = false;  // the recorder has found that analysis cannot run
    bool trayAvailable = true;         // a tray host shows the recorder's icon
    bool recording = true;             // a display is recorded now (or the recorder has not said yet)

    static OnboardingCircumstances of(const ConsoleViewModel& viewModel);
    friend bool operator==(const OnboardingCircumstances&, const OnboardingCircumstances&) = default;
};

OnboardingShellState onboardingShellState(OnboardingStage stage, OnboardingCircumstances circumstances = {});

// One line of a readiness list: its text and the tone of its dot.
struct ReadinessRow {
    std::string title;
    StatusTone tone;

    friend bool operator==(const ReadinessRow&, const ReadinessRow&) = default;
};

// The onboarding's permission step, in the words of the session's capture back end.
std::array<ReadinessRow, 3> setupRequiredReadinessRows(
    capture::CaptureBackend backend = capture::CaptureBackend::x11);
// The same rows, with the first saying what happened last: the desktop's dialog is open, it was
// cancelled, or "Check again" found access still missing.
std::array<ReadinessRow, 3> setupRequiredReadinessRows(const ConsoleViewModel& viewModel);

// The buttons under the permission step and the warm-up: "Skip first-run page" (the warm-up), the
// recorder's Pause/Resume and Quit where no tray host carries them (RecorderControls.h), and "Open
// Trust Console", the way into the console from either stage. A cancelled dialog without a tray left
// only Ask Again and Check Again: no way to pause, to quit or into the console.
struct OnboardingActions {
    bool skip = false;
    bool recorderControls = false;
    bool openConsole = false;

    friend bool operator==(const OnboardingActions&, const OnboardingActions&) = default;
};

OnboardingActions onboardingActions(OnboardingContent content, const ConsoleViewModel& viewModel);

// The preview of the tray: what it says now and what it will say next. None without a tray host.
struct TrayPreview {
    std::string now;
    std::string next;

    friend bool operator==(const TrayPreview&, const TrayPreview&) = default;
};

std::optional<TrayPreview> setupRequiredTrayPreview(const ConsoleViewModel& viewModel);

// The warm-up's words. While analysis may run: "First value", the promise of a first answer, the
// rows capture and analysis (good: they say what comes; while a runtime file downloads, how far it
// has come instead) and the readiness detail (warning); while nothing is recorded (paused or
// stopped), why, as Health's Recording card says it, the answer only once recording resumes, and no
// readiness detail (it asks to keep working).
// While it cannot: "Capture only", a recorder that records without analysis, the rows capture (good)
// and the recorder's reason (warning), nothing that warms up.
struct WarmingUpTexts {
    std::string eyebrow;
    std::string heading;
    std::string body;
    std::vector<ReadinessRow> rows;
    std::optional<TrayPreview> trayPreview;

    friend bool operator==(const WarmingUpTexts&, const WarmingUpTexts&) = default;
};

WarmingUpTexts warmingUpTexts(const ConsoleViewModel& viewModel);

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

// A chip is selected exactly when the current prompt is its question; a prompt set elsewhere to
// another text selects none.
bool isSelectedPrompt(const PromptChoice& choice, std::string_view currentPrompt);

struct AskButtonState {
    std::string title;  // "Ask" / "Answering…"
    bool showsProgress;
    bool enabled;
};

AskButtonState askButtonState(const ConsoleViewModel& viewModel);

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

// The card that replaces the question when it failed (with "Try again", which asks again) or when
// there is not enough recent work yet (its own fixed message, not the recorder's reason; no
// primary button). Both end with "Dismiss".
struct RecoveryTexts {
    std::string eyebrow;
    std::string title;
    std::string message;
    std::optional<std::string> primaryTitle;
    std::string secondaryTitle;

    friend bool operator==(const RecoveryTexts&, const RecoveryTexts&) = default;
};

// For the contents failed and unavailable; the other two have no recovery card and give none.
std::optional<RecoveryTexts> recoveryTexts(FirstQuestionContent content, const ConsoleViewModel& viewModel);

}  // namespace orvalen::console

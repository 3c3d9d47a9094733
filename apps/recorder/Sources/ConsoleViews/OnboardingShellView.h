// OnboardingShellView.h: the recorder's first-run screen, shown in the whole Trust Console window
// while the view model says the onboarding shell is due. On cream to the window's edges: the 4 px
// brand stripe, then a scrolling column (at most 760 wide, padded 56 by 42, 26 apart) of the
// wordmark over "First run", the stage's content (at most 640 wide) and the footer; the status pill
// stays at the top trailing corner (28 down, 34 in) and does not scroll. Stage, pill and footer
// follow the onboarding stage (onboardingShellState()); the warm-up's last readiness row follows
// the readiness detail. In the stages ready and firstAnswer the content is the first-question view,
// kept (with its own state) for as long as the stage stays one of the two.
//
// It keeps no state of its own and does no work; its buttons call the view model. Children
// "brandStripe", "shellScroll", "header", the content ("setupRequiredContent", "warmingUpContent",
// "OnboardingQuestionView", "runningFallbackContent"), "footer", "statusPill". At least 760 by 520.
// Main thread; the view model outlives the view.
#pragma once

#include <ConsoleWidgets/CoalescedCall.h>
#include <ConsoleWidgets/ContentSlot.h>
#include <ConsolePages/OnboardingPresenter.h>
#include <ConsolePages/ConsoleViewModel.h>

#include <QWidget>

#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;

namespace orvalen::console {

class LeadingColumn;
class StatusPill;

class OnboardingShellView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 760;
    static constexpr int kMinimumHeight = 520;
    static constexpr int kColumnMaxWidth = 760;
    static constexpr int kContentMaxWidth = 640;

    explicit OnboardingShellView(ConsoleViewModel& viewModel, QWidget* parent = nullptr);

    // The stage content shown now.
    QWidget* content() const { return content_.current(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the content was made from: remade only when this changes.
    struct ContentKey {
        OnboardingContent content;
        std::string readinessDetail;            // only for the warm-up, which shows it
        std::string runtimeDownload;            // only for the warm-up: how far the runtime file has come
        OnboardingCircumstances circumstances;  // for the contents that word themselves by them
        // What the recorder's state makes the content say (its readiness rows, the tray's words, the
        // pause control): the content is made anew only when that reads differently.
        std::string recorderWords;
        friend bool operator==(const ContentKey&, const ContentKey&) = default;
    };

    // Pill, footer and (when its key changed) the content as the view model says now.
    void refresh();
    QWidget* makeContent(OnboardingContent content);
    std::string recorderWordsOf(OnboardingContent content) const;

    ConsoleViewModel& viewModel_;
    QHBoxLayout* pillSlot_;
    StatusPill* pill_ = nullptr;
    QLabel* footer_ = nullptr;
    LeadingColumn* contentColumn_;  // the stage content's place, at most 640 wide
    ContentSlot content_;
    std::optional<ContentKey> shownKey_;
    CoalescedCall refreshLater_;
    ConsoleViewModel::Subscription subscription_;  // last: ends before the widgets go
};

}  // namespace orvalen::console

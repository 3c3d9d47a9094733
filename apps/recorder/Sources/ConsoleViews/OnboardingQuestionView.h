// OnboardingQuestionView.h: the first question of the onboarding, shown by the first-run shell in
// the stages ready and firstAnswer. By firstQuestionContent(): the ready content (the prompt, the
// three prompt chips, "Ask" or "Answering…" with a progress indicator, "Dismiss"), the answer
// (FirstAnswerContent), or a recovery card when the answer failed ("Try again", "Dismiss") or there
// is not enough recent work ("Dismiss" alone).
//
// It reads the view model's first-question members and redraws (once per burst) when one of them
// or the stage changes; its buttons call the view model. Its only state is whether all evidence
// shows, false when it is made and set for good by "Show … more". The shell scrolls it and keeps it
// within 640 px. Children "readyContent", "answerContent", "failedContent" or "unavailableContent".
// Main thread; the view model outlives the view.
#pragma once

#include <ConsoleWidgets/CoalescedCall.h>
#include <ConsoleWidgets/ContentSlot.h>
#include <ConsolePages/OnboardingPresenter.h>
#include <ConsolePages/ConsoleViewModel.h>

#include <QWidget>

namespace orvalen::console {

class OnboardingQuestionView : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingQuestionView(ConsoleViewModel& viewModel, QWidget* parent = nullptr);

    bool showAllEvidence() const { return showAllEvidence_; }
    FirstQuestionContent shownContent() const { return shownContent_; }

private:
    void rebuild();
    QWidget* readyContent(QWidget* parent);
    QWidget* recoveryContent(FirstQuestionContent content, const RecoveryTexts& texts, QWidget* parent);

    ConsoleViewModel& viewModel_;
    ContentSlot content_;
    FirstQuestionContent shownContent_ = FirstQuestionContent::ready;
    bool showAllEvidence_ = false;
    CoalescedCall rebuildLater_;
    ConsoleViewModel::Subscription subscription_;  // last: ends before the widgets go
};

}  // namespace orvalen::console

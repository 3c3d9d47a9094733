// FirstAnswerContent.h: the first-question view's answer: "First answer" over a good card holding
// the question with its caption, the answer (a paragraph, or a list the view bullets itself; left
// out when no line is left; selectable), the evidence snippets in two columns (the first six until
// the user asks for all) and the follow-up actions. Main thread; the view model outlives it.
#pragma once

#include <ConsolePages/ConsoleViewModel.h>

#include <functional>

class QWidget;

namespace orvalen::console::onboarding {

// "answerContent", with "answerCard"; in it "question", "questionDetail", "answerParagraph" or
// "answerList" (rows of "answerBullet" and "answerLine"), "evidenceSection" ("evidenceGrid" of
// "evidenceSnippet"s, "showMoreButton" while some are hidden), and "answerActions" with
// "askFollowUpButton" and "goToConsoleButton". `showAll` is called by "Show … more".
QWidget* answerContent(ConsoleViewModel& viewModel, bool showAllEvidence, std::function<void()> showAll,
                       QWidget* parent);

}  // namespace orvalen::console::onboarding

// LearningCenterView.h: the Learn page, "Agent Memory": what local work memory is good for, as
// three workflow cards side by side ("learningCard0"…"learningCard2", each with "jobTitle" and
// "jobDetail") and the four prompts a user can give a coding agent, in one card ("recipesCard")
// with rows "promptRow0"…"promptRow3" (each "prompt" and its "quoteBubble") and a "divider" between
// each two. The texts are LearningCenterPresenter's; the page reads nothing, does nothing and has
// no controls. Main thread.
#pragma once

#include <ConsoleWidgets/EditorialPage.h>

namespace orvalen::console {

class LearningCenterView : public EditorialPage {
    Q_OBJECT

public:
    explicit LearningCenterView(QWidget* parent = nullptr);
};

}  // namespace orvalen::console

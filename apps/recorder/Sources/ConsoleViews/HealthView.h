// HealthView.h: the Health page, the page the console opens on: the overall pill, the actions the
// user must take, the current status, the nudge to the agent-memory recipes, live telemetry with
// its resource detail, the pipeline's activity and the recommended set-up with the command-line
// card. Everything comes from the view model through healthPageState(); the page redraws (once per
// burst of changes) whenever the view model changes, and refreshes the recommended set-up when it
// is made. Its own state is only whether the resource detail is open. Sections "header",
// "actionNeededSection", "currentStatusSection", "learningNudgeSection", "liveTelemetrySection",
// "pipelineActivitySection", "recommendedSetupSection"; the command-line card "cliSetupCard".
// Main thread; the view model outlives the page.
#pragma once

#include <ConsoleWidgets/EditorialPage.h>
#include <ConsolePages/ConsoleViewModel.h>

namespace orvalen::console {

class HealthView : public EditorialPage {
    Q_OBJECT

public:
    explicit HealthView(ConsoleViewModel& viewModel, QWidget* parent = nullptr);

    bool telemetryExpanded() const { return telemetryExpanded_; }

protected:
    void buildContent(QWidget& content, QVBoxLayout& layout) override;

private:
    ConsoleViewModel& viewModel_;
    bool telemetryExpanded_ = false;
    ConsoleViewModel::Subscription subscription_;  // last: ends before the widgets go
};

}  // namespace orvalen::console

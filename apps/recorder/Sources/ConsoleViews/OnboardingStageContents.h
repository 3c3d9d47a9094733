// OnboardingStageContents.h: the first-run shell's contents for the stages it draws itself (the
// first-question view draws ready and firstAnswer): the permission step, the warm-up and the
// completion card. Each is made whole from the view model; its buttons call the view model's
// operations, which hand the request to the recorder when it has set the callback and do nothing
// otherwise. Main thread; the view model outlives the widgets.
#pragma once

#include <ConsolePages/ConsoleViewModel.h>

class QWidget;

namespace orvalen::console::onboarding {

// "setupRequiredContent": the heading, the "permissionCard" (critical) with "openSettingsButton"
// and "checkAgainButton" over three fixed readiness rows, the tray's preview with a tray host, and
// the row of onboardingActions(): without a tray host "pauseResumeButton" and "quitButton", and
// "openConsoleButton".
QWidget* setupRequiredContent(ConsoleViewModel& viewModel, QWidget* parent);

// "warmingUpContent": the heading, the "readinessCard" (warning) with the rows of warmingUpTexts(),
// the tray's preview with a tray host, and "skipButton", without a tray host "pauseResumeButton" and
// "quitButton", and "openConsoleButton".
QWidget* warmingUpContent(ConsoleViewModel& viewModel, QWidget* parent);

// "runningFallbackContent": a neutral card saying the onboarding is complete, with
// "goToConsoleButton".
QWidget* runningFallbackContent(ConsoleViewModel& viewModel, QWidget* parent);

}  // namespace orvalen::console::onboarding

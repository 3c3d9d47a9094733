// TrustConsolePages.h: the pages the Trust Console's root view shows: one per sidebar section and
// the first-run onboarding shell. Each call makes a new page (state held in a page lasts only
// until another replaces it). Until a page's own view lands, a placeholder stands in for it, named
// after the view it holds the place of ("HealthView", "LearningCenterView", "AgentsView",
// "OrvalenSettingsView", "SupportView"); so does a page whose services are missing. Main thread;
// the view model and the services outlive the pages.
#pragma once

#include <ConsolePages/ConsolePageServices.h>
#include <ConsolePages/ConsoleViewModel.h>

#include <QWidget>

namespace orvalen::console {

QWidget* makeConsolePage(Navigation navigation, ConsoleViewModel& viewModel,
                         const ConsolePageServices& services, QWidget* parent);
QWidget* makeOnboardingShell(ConsoleViewModel& viewModel, QWidget* parent);

}  // namespace orvalen::console

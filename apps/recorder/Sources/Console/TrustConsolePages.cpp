// TrustConsolePages.cpp: see TrustConsolePages.h. A page's own view replaces its placeholder here.
#include "TrustConsolePages.h"

#include <ConsoleViews/AgentsView.h>
#include <ConsoleViews/HealthView.h>
#include <ConsoleViews/LearningCenterView.h>
#include <ConsoleViews/OnboardingShellView.h>
#include <ConsoleViews/OrvalenSettingsView.h>
#include <ConsoleWidgets/PlaceholderPage.h>
#include <ConsoleViews/SupportView.h>

namespace orvalen::console {

namespace {

QWidget* placeholder(const char* viewName, const char* title, QWidget* parent) {
    auto* page = new PlaceholderPage(QStringLiteral("Trust Console"), QString::fromUtf8(title), parent);
    page->setObjectName(QString::fromUtf8(viewName));
    return page;
}

QWidget* settingsPage(const ConsolePageServices& services, QWidget* parent) {
    if (services.loginItem == nullptr || services.environment == nullptr) {
        return placeholder("OrvalenSettingsView", "Settings", parent);
    }
    return new OrvalenSettingsView(
        {*services.loginItem, *services.environment, services.startRelaunch, services.quit}, parent);
}

QWidget* supportPage(ConsoleViewModel& viewModel, const ConsolePageServices& services, QWidget* parent) {
    if (services.support == nullptr || services.mainActor == nullptr || !services.background ||
        services.environment == nullptr) {
        return placeholder("SupportView", "Support", parent);
    }
    return new SupportView(
        viewModel, {*services.support, *services.mainActor, services.background, *services.environment},
        parent);
}

}  // namespace

QWidget* makeConsolePage(Navigation navigation, ConsoleViewModel& viewModel,
                         const ConsolePageServices& services, QWidget* parent) {
    switch (navigation) {
        case Navigation::health:
            return new HealthView(viewModel, parent);
        case Navigation::learn:
            return new LearningCenterView(parent);
        case Navigation::agents:
            if (services.environment == nullptr) {
                return placeholder("AgentsView", "Agents", parent);
            }
            return new AgentsView(*services.environment, services.resources, parent);
        case Navigation::settings:
            return settingsPage(services, parent);
        case Navigation::support:
            return supportPage(viewModel, services, parent);
    }
    return new HealthView(viewModel, parent);
}

QWidget* makeOnboardingShell(ConsoleViewModel& viewModel, QWidget* parent) {
    return new OnboardingShellView(viewModel, parent);
}

}  // namespace orvalen::console

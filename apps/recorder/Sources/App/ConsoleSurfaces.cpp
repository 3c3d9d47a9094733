// ConsoleSurfaces.cpp: see ConsoleSurfaces.h.
#include "ConsoleSurfaces.h"

#include <App/RelaunchCommand.h>
#include <Console/RecommendedSetupProbes.h>
#include <Console/TrustCenterViewModel.h>
#include <Console/TrustCenterWindowController.h>
#include <Console/UserDefaults.qsettings.adapter.h>

#include <OrvalenFoundation/Environment.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <map>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace orvalen::app {

namespace {

// What the view model and the window borrow; the delegate keeps it, in its surfaces, longer than
// both.
struct ConsoleParts {
    ConsoleParts(ConsoleHost host, std::shared_ptr<status::LoginItem> loginItem)
        : host(std::move(host)), loginItem(std::move(loginItem)) {}

    ConsoleHost host;
    std::shared_ptr<status::LoginItem> loginItem;
    console::QSettingsUserDefaults defaults;
    console::TrustCenterViewModel* viewModel = nullptr;  // the delegate's, once made
};

console::ConsolePageServices pageServices(const ConsoleParts& parts) {
    console::ConsolePageServices services;
    services.environment = &processEnvironment();
    services.resources = resourceFolder();
    services.loginItem = parts.loginItem.get();
    // The helper is started before the quit, so a helper that cannot start leaves the recorder
    // running and the page says why.
    services.startRelaunch = [executable = parts.host.executable, arguments = parts.host.arguments](
                                 const std::map<std::string, std::string>& environment) {
        RelaunchCommand::afterProcess(::getpid(), executable, arguments, environment).startDetached();
    };
    services.quit = [&application = parts.host.application] { application.terminate(); };
    return services;
}

}  // namespace

void addTrustConsole(RecorderSurfaces& surfaces, ConsoleHost host,
                     std::shared_ptr<status::LoginItem> loginItem) {
    auto parts = std::make_shared<ConsoleParts>(std::move(host), std::move(loginItem));
    surfaces.viewModel = [parts] {
        capture::ScreenCapturePermission& permission = parts->host.screenCapturePermission;
        auto viewModel = std::make_unique<console::TrustCenterViewModel>(
            parts->defaults,
            console::systemSetupProbes([&permission] { return permission.preflight(); }, *parts->loginItem));
        parts->viewModel = viewModel.get();
        return viewModel;
    };
    surfaces.windowController = [parts](console::TrustCenterViewModelPort& viewModel) {
        if (parts->viewModel == nullptr || &viewModel != parts->viewModel) {
            throw std::logic_error("the Trust Console's window shows the console's own view model");
        }
        return std::make_unique<console::TrustCenterWindowController>(*parts->viewModel,
                                                                       console::TrustCenterWindowOptions{},
                                                                       pageServices(*parts));
    };
}

}  // namespace orvalen::app

// ConsoleSurfaces.cpp: see ConsoleSurfaces.h.
#include "ConsoleSurfaces.h"

#include <App/RelaunchCommand.h>
#include <ConsolePages/RecommendedSetupProbes.h>
#include <ConsolePages/ConsoleViewModel.h>
#include <Console/ConsoleWindowController.h>
#include <Console/ConsoleSettingsStore.qsettings.adapter.h>
#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <Foundation/TaskClock.h>
#include <Support/SupportPageServices.system.adapter.h>

#include <OrvalenFoundation/Environment.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <asio.hpp>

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
    console::QSettingsConsoleSettingsStore defaults;
    console::ConsoleViewModel* viewModel = nullptr;  // the delegate's, once made
    // The support page's work (diagnostics, sending, recent context) waits on the network or a
    // child process: it runs on a thread of its own, never on the recorder's pool.
    SystemTaskClock clock;
    support::SystemSupportPageServices support{processEnvironment(),
                                               resolveHomeFolder(),
                                               host.executable.parent_path(),
                                               {posixProcessSpawner(), clock}};
    asio::thread_pool background{1};  // last: joined first, while what its work uses still exists
};

console::ConsolePageServices pageServices(ConsoleParts& parts) {
    console::ConsolePageServices services;
    services.environment = &processEnvironment();
    services.resources = resourceFolder();
    services.loginItem = parts.loginItem.get();
    // The helper is started before the quit, so a helper that cannot start leaves the recorder
    // running and the page says why.
    services.startRelaunch =
        [executable = parts.host.executable, arguments = parts.host.arguments,
         selfRestart = parts.host.selfRestart](const std::map<std::string, std::string>& environment) {
            if (selfRestart != nullptr) {
                selfRestart->start(environment);
                return;
            }
            RelaunchCommand::afterProcess(::getpid(), executable, arguments, environment).startDetached();
        };
    services.quit = [&application = parts.host.application] { application.terminate(); };
    services.support = &parts.support;
    services.mainActor = &parts.host.mainActor;
    services.background = parts.background.get_executor();
    return services;
}

}  // namespace

void addTrustConsole(RecorderSurfaces& surfaces, ConsoleHost host,
                     std::shared_ptr<status::LoginItem> loginItem) {
    auto parts = std::make_shared<ConsoleParts>(std::move(host), std::move(loginItem));
    surfaces.viewModel = [parts] {
        capture::ScreenCapturePermission& permission = parts->host.screenCapturePermission;
        auto viewModel = std::make_unique<console::ConsoleViewModel>(
            parts->defaults,
            console::systemSetupProbes([&permission] { return permission.preflight(); }, *parts->loginItem));
        viewModel->setCaptureBackend(parts->host.captureBackend);
        parts->viewModel = viewModel.get();
        return viewModel;
    };
    surfaces.windowController = [parts](console::ConsoleViewModelPort& viewModel) {
        if (parts->viewModel == nullptr || &viewModel != parts->viewModel) {
            throw std::logic_error("the Trust Console's window shows the console's own view model");
        }
        return std::make_unique<console::ConsoleWindowController>(
            *parts->viewModel, console::ConsoleWindowOptions{}, pageServices(*parts));
    };
}

}  // namespace orvalen::app

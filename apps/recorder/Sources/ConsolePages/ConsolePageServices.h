// ConsolePageServices.h: what the console's pages use beyond the view model: the login item and
// the restart for Settings, the environment and resources for Agents, and for Support the work that
// waits (diagnostics, sending, recent context), the executor it runs on and the main actor its
// results come back through. The recorder's composition root fills it in and hands it to the
// window controller; a page whose services are missing shows its placeholder instead. Everything
// referred to outlives the window.
#pragma once

#include <ConsolePages/SettingsPagePresenter.h>
#include <Status/LoginItem.port.h>
#include <Support/SupportPageServices.port.h>

#include <Foundation/MainActor.port.h>

#include <OrvalenFoundation/Environment.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <asio.hpp>

#include <filesystem>
#include <functional>

namespace orvalen::console {

struct ConsolePageServices {
    // The home folder and the settings the pages read.
    const Environment* environment = &processEnvironment();
    // Agents: where the skill file to install is found.
    std::filesystem::path resources = resourceFolder();
    // Settings: the "Start at Login" switch, the relaunch helper and the request to quit.
    status::LoginItem* loginItem = nullptr;
    consolepages::SettingsPagePresenter::StartRelaunch startRelaunch;
    std::function<void()> quit;
    // Support: the page's work runs on `background` and comes back through `mainActor`.
    support::SupportPageServices* support = nullptr;
    MainActor* mainActor = nullptr;
    asio::any_io_executor background;
};

}  // namespace orvalen::console

// ConsoleSurfaces.h: the Trust Console as the recorder shows it. The view model is the console's
// own: its onboarding outcome kept in the user's settings (QSettingsConsoleSettingsStore), its recommended
// set-up probing this computer (the screen capture preflight, the login item, the query tool on the
// PATH folders, the agents' skills). The window's pages get the process environment, the staged
// resources, the login item, the relaunch helper, which starts the recorder again with the values
// just saved once this process has ended, and the request to quit.
#pragma once

#include <App/RecorderApplication.port.h>
#include <Foundation/MainActor.port.h>
#include <App/Surfaces/RecorderSurfaces.h>
#include <App/SelfRestart.h>
#include <Capture/CaptureBackend.h>
#include <Capture/ScreenCapturePermission.port.h>
#include <Status/LoginItem.port.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvalen::app {

// What the console needs of the process; the references outlive the delegate.
struct ConsoleHost {
    RecorderApplication& application;  // asked to quit after "Save & Restart"
    MainActor& mainActor;              // where the support page's results come back
    capture::ScreenCapturePermission& screenCapturePermission;
    // What the relaunch helper starts: this recorder, with its arguments.
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    // How this session captures the screen: the console words screen capture access by it.
    capture::CaptureBackend captureBackend = capture::CaptureBackend::x11;
    // How the recorder restarts itself (the start's environment, the user's pause); none: from the
    // environment it has now.
    SelfRestart* selfRestart = nullptr;
};

// Makes `surfaces` give the console's view model and its window controller. `loginItem` is the one
// the menu's "Start at Login" item uses too.
void addTrustConsole(RecorderSurfaces& surfaces, ConsoleHost host,
                     std::shared_ptr<status::LoginItem> loginItem);

}  // namespace orvalen::app

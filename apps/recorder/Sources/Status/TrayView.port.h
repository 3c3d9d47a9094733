// TrayView.port.h: the tray icon and its menu as TrayModel draws them. The model hands over the
// whole look after every change and the developer statistics rows after every count; the view
// reports the items the user chooses back through TrayActions. Implemented by the Qt tray
// (QtTrayView, Platform/TrayView.qt.adapter) and by a recording fake in tests. Main thread only.
#pragma once

#include <Status/TrayPresentation.h>

#include <string>

namespace orvalen::status {

// The "Debug" submenu's five statistics rows.
struct TrayStatisticsRows {
    std::string displays = "Recording \u2014 \u2014";
    std::string frames = "Frames: \u2014 captured \u00B7 \u2014 analyzed \u00B7 \u2014 pending";
    std::string resources = "RAM: \u2014 GB (rec \u2014 + bridge \u2014)  CPU: \u2014%";
    std::string python = "Python: \u2014";
    std::string cliSync = "CLI sync: \u2014";
    friend bool operator==(const TrayStatisticsRows&, const TrayStatisticsRows&) = default;
};

enum class TrayMenuItem {
    askFirstQuestion,
    skipFirstQuestion,
    agentMemory,
    openWindow,
    relaunch,
    askForAccess,
    chooseMonitors,
    repairPython,
    pauseResume,
    resetOnboarding,
    startAtLogin,
    quit,
};

class TrayActions {
public:
    virtual ~TrayActions() = default;
    virtual void choose(TrayMenuItem item) = 0;
    // The menu is about to open: the model redraws, so items follow callbacks set since the last change.
    virtual void menuWillOpen() = 0;
    // The view made its tray icon after the start, for a tray host that appeared since: the window
    // is no longer the only way in.
    virtual void trayIconShown() = 0;
};

class TrayView {
public:
    virtual ~TrayView() = default;
    virtual void show(const TrayPresentation& presentation) = 0;
    virtual void showStatistics(const TrayStatisticsRows& rows) = 0;
    virtual void showStartAtLogin(bool checked) = 0;
    // Whether the menu has a tray icon to live in; without one the Trust Console is the way in.
    virtual bool showsTrayIcon() const = 0;
};

}  // namespace orvalen::status

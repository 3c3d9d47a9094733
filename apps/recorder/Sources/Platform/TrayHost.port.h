// TrayHost.port.h: one kind of tray host a desktop may run, as the tray icon (QtTrayView) asks it:
// whether one runs now, and word each time one appears, so that an icon made without a host is
// made once one comes. Implemented by StatusNotifierTrayHost (TrayHost.dbus.adapter: a
// StatusNotifierWatcher with a host on the session bus, as KDE's panel, waybar, swaybar and GNOME's
// AppIndicator extension run) and XEmbedTrayHost (CaptureX11/TrayHost.xcb.adapter: the X11 system
// tray, as trayer, stalonetray and the notification areas of X11 panels run), and by a fake in
// tests. Once the icon is made, Qt follows its host itself: a D-Bus item registers with every new
// watcher, an X11 icon docks in every new system tray. Main thread only.
#pragma once

#include <functional>

namespace orvalen::platform {

class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Whether a host of this kind runs now. May ask the desktop and wait for its answer (briefly).
    virtual bool present() = 0;
    // Called on the main thread each time a host of this kind appears from now on (one that runs
    // when present() is asked has appeared already).
    virtual void setOnAppeared(std::function<void()> appeared) = 0;
};

}  // namespace orvalen::platform

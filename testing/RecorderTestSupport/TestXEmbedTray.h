// TestXEmbedTray.h: an X11 system tray as a test plays it (the XEmbed system tray protocol, as
// trayer, stalonetray or a panel's notification area speak it): on a connection of its own it takes
// the manager selection _NET_SYSTEM_TRAY_S0 with a window of its own, announces itself to every
// client with a MANAGER message on the root window, and keeps the windows that ask it to dock them
// (SYSTEM_TRAY_REQUEST_DOCK). It embeds and draws nothing: which windows asked is what a test of
// the icon needs. Destroyed, its window goes and with it the selection's ownership, as when a tray
// quits. One thread; reads its events when asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace orvalen::testing {

class TestXEmbedTray {
public:
    // Throws std::runtime_error when it cannot connect or another client holds the selection.
    explicit TestXEmbedTray(const std::string& display);
    ~TestXEmbedTray();
    TestXEmbedTray(const TestXEmbedTray&) = delete;
    TestXEmbedTray& operator=(const TestXEmbedTray&) = delete;

    // The windows that asked to dock so far, in the order they asked.
    std::vector<std::uint32_t> dockRequests();

private:
    xcb_atom_t atomNamed(const char* name);

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
    xcb_window_t manager_ = 0;
    xcb_atom_t opcode_ = 0;  // _NET_SYSTEM_TRAY_OPCODE
    std::vector<std::uint32_t> docked_;
};

}  // namespace orvalen::testing

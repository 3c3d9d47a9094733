#include "TestXEmbedTray.h"

#include <CaptureX11/XcbReply.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvalen::testing {

namespace {

using platform::ownedReply;

// The system tray protocol's opcode of a dock request.
constexpr std::uint32_t kSystemTrayRequestDock = 0;

}  // namespace

TestXEmbedTray::TestXEmbedTray(const std::string& display)
    : connection_(xcb_connect(display.c_str(), nullptr), &xcb_disconnect) {
    xcb_connection_t* connection = connection_.get();
    if (xcb_connection_has_error(connection) != 0) {
        throw std::runtime_error("test X tray: cannot connect to the X display " + display);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t selection = atomNamed("_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t manager = atomNamed("MANAGER");
    opcode_ = atomNamed("_NET_SYSTEM_TRAY_OPCODE");
    const auto owner = ownedReply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner != XCB_NONE) {
        throw std::runtime_error("test X tray: another client holds _NET_SYSTEM_TRAY_S0");
    }
    manager_ = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, manager_, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection, manager_, selection, XCB_CURRENT_TIME);

    // The protocol's announcement: to the root window, for every client that selected its structure.
    xcb_client_message_event_t announcement;
    std::memset(&announcement, 0, sizeof announcement);
    announcement.response_type = XCB_CLIENT_MESSAGE;
    announcement.format = 32;
    announcement.window = screen->root;
    announcement.type = manager;
    announcement.data.data32[0] = XCB_CURRENT_TIME;
    announcement.data.data32[1] = selection;
    announcement.data.data32[2] = manager_;
    xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&announcement));
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

TestXEmbedTray::~TestXEmbedTray() {
    xcb_destroy_window(connection_.get(), manager_);
    std::free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
}

std::vector<std::uint32_t> TestXEmbedTray::dockRequests() {
    // A round trip first: every request sent to the tray before this call has then arrived.
    std::free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
    while (const auto event = ownedReply(xcb_poll_for_event(connection_.get()))) {
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
            continue;
        }
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        if (message->type == opcode_ && message->format == 32 &&
            message->data.data32[1] == kSystemTrayRequestDock) {
            docked_.push_back(message->data.data32[2]);
        }
    }
    return docked_;
}

xcb_atom_t TestXEmbedTray::atomNamed(const char* name) {
    const auto reply = ownedReply(xcb_intern_atom_reply(
        connection_.get(),
        xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    if (!reply) {
        throw std::runtime_error(std::string("test X tray: cannot intern the atom ") + name);
    }
    return reply->atom;
}

}  // namespace orvalen::testing

// TrayHost.xcb.adapter.cpp: the manager selection, its MANAGER message and its window's end.
#include "TrayHost.xcb.adapter.h"

#include "XScreen.h"
#include "XcbReply.h"

#include <Capture/ScreenCapture.port.h>
#include <Foundation/Log.h>

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace orvalen::platform {

using capture::CaptureError;

namespace {

xcb_atom_t internedAtom(xcb_connection_t* connection, const std::string& name) {
    const auto reply = ownedReply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr));
    if (!reply) {
        throw CaptureError("X11 system tray unavailable: cannot intern the atom " + name);
    }
    return reply->atom;
}

void selectStructureNotifications(xcb_connection_t* connection, xcb_window_t window) {
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
}

}  // namespace

void XEmbedTrayHost::Disconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

XEmbedTrayHost::XEmbedTrayHost(const std::string& displayName, QObject* parent) : QObject(parent) {
    OpenedXScreen opened = openXScreen(displayName, "X11 system tray unavailable");
    connection_.reset(opened.connection.release());
    xcb_connection_t* connection = connection_.get();
    selectionName_ = "_NET_SYSTEM_TRAY_S" + std::to_string(opened.screenNumber);
    selection_ = internedAtom(connection, selectionName_);
    managerAtom_ = internedAtom(connection, "MANAGER");
    // The protocol sends MANAGER to the root window for the clients that selected its structure.
    selectStructureNotifications(connection, opened.screen->root);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
}

XEmbedTrayHost::~XEmbedTrayHost() {
    // Before the connection closes its socket, so the event loop never watches a closed descriptor.
    delete notifier_;
}

bool XEmbedTrayHost::present() {
    const std::uint32_t owner = selectionOwner();
    if (owner != XCB_NONE) {
        follow(owner);  // running already: no appearance to announce
    }
    return owner != XCB_NONE;
}

std::uint32_t XEmbedTrayHost::selectionOwner() {
    xcb_connection_t* connection = connection_.get();
    const auto owner = ownedReply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection_), nullptr));
    return owner ? owner->owner : XCB_NONE;
}

void XEmbedTrayHost::follow(std::uint32_t tray) {
    tray_ = tray;
    selectStructureNotifications(connection_.get(), tray);
    xcb_flush(connection_.get());
}

void XEmbedTrayHost::onReadable() {
    xcb_connection_t* connection = connection_.get();
    while (const auto event = ownedReply(xcb_poll_for_event(connection))) {
        const std::uint8_t type = event->response_type & 0x7f;  // the top bit marks a SendEvent copy
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            const std::uint32_t tray = message->data.data32[2];
            if (message->type != managerAtom_ || message->format != 32 ||
                message->data.data32[1] != selection_ || tray == tray_) {
                continue;
            }
            follow(tray);
            log("[MenuBarController] A tray host appeared (the X11 system tray, " + selectionName_ +
                "): the icon docks in it");
            if (appeared_) {
                const std::function<void()> appeared = appeared_;  // a copy: the callee may replace it
                appeared();
            }
        } else if (type == XCB_DESTROY_NOTIFY) {
            const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
            if (destroyed->window == tray_ && tray_ != 0) {
                tray_ = 0;
                log("[MenuBarController] The tray host left (the X11 system tray, " + selectionName_ +
                    "): the icon comes back when a host appears");
            }
        }
    }
    if (xcb_connection_has_error(connection) != 0 && notifier_->isEnabled()) {
        // A closed socket stays readable: left enabled, the notifier would fire without end.
        notifier_->setEnabled(false);
        log("[MenuBarController] Lost the X display \u2014 the X11 system tray is no longer followed");
    }
}

}  // namespace orvalen::platform

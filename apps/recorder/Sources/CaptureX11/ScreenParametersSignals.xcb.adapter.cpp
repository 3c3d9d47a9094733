// ScreenParametersSignals.xcb.adapter.cpp: RandR event selection, reading and settling.
#include "ScreenParametersSignals.xcb.adapter.h"

#include "XScreen.h"
#include "XcbReply.h"

#include <Capture/ScreenCapture.port.h>
#include <Foundation/Log.h>

#include <QSocketNotifier>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace orvalen::platform {

using capture::CaptureError;

void XcbScreenParametersSignals::Disconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

XcbScreenParametersSignals::XcbScreenParametersSignals(const std::string& displayName, Executor executor,
                                                       TaskClock& clock, MainActor& mainActor,
                                                       QObject* parent)
    : QObject(parent), settleTimer_(std::move(executor), clock, mainActor) {
    OpenedXScreen opened = openXScreen(displayName, "Display changes unavailable");
    connection_.reset(opened.connection.release());
    xcb_connection_t* connection = connection_.get();
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) {
        throw CaptureError("Display changes unavailable: the X server lacks RandR");
    }
    randrEventBase_ = randr->first_event;
    // The server words its events by the version the client announced; 1.2 brought CRTCs and outputs.
    const auto version = ownedReply(
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 2)) {
        throw CaptureError("Display changes unavailable: the X server lacks RandR 1.2");
    }
    const auto selected = ownedReply(xcb_request_check(
        connection, xcb_randr_select_input_checked(connection, opened.screen->root,
                                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                                       XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE)));
    if (selected) {
        throw CaptureError("Display changes unavailable: the X server refused RandR notifications");
    }
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
}

XcbScreenParametersSignals::~XcbScreenParametersSignals() {
    // Before the connection closes its socket, so the event loop never watches a closed descriptor.
    delete notifier_;
}

void XcbScreenParametersSignals::setHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
    if (!handler_) {
        settleTimer_.stop();
    }
}

void XcbScreenParametersSignals::onReadable() {
    const bool changed = drainEvents();
    if (stopIfConnectionLost() || !changed || !handler_) {
        return;
    }
    // Every change of a burst starts the wait again; the burst is over when the wait runs out.
    settleTimer_.stop();
    settleTimer_.start(
        kSettleTime, [this] { onSettled(); }, capture::MainActorTimer::FirstFiring::afterInterval);
}

bool XcbScreenParametersSignals::drainEvents() {
    bool changed = false;
    while (const auto event = ownedReply(xcb_poll_for_event(connection_.get()))) {
        const std::uint8_t type = event->response_type & 0x7f;  // the top bit marks a SendEvent copy
        if (type == randrEventBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
            changed = true;
        } else if (type == randrEventBase_ + XCB_RANDR_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_randr_notify_event_t*>(event.get());
            changed = changed || notify->subCode == XCB_RANDR_NOTIFY_CRTC_CHANGE ||
                      notify->subCode == XCB_RANDR_NOTIFY_OUTPUT_CHANGE;
        }
    }
    return changed;
}

void XcbScreenParametersSignals::onSettled() {
    settleTimer_.stop();
    // A round trip: every event the server sent before answering it is then in libxcb's queue, so
    // the tail of the burst goes with this notification instead of starting another one.
    std::free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
    drainEvents();
    if (stopIfConnectionLost() || !handler_) {
        return;
    }
    const std::function<void()> handler = handler_;  // a copy: the handler may replace itself
    handler();
}

bool XcbScreenParametersSignals::stopIfConnectionLost() {
    if (xcb_connection_has_error(connection_.get()) == 0) {
        return false;
    }
    if (notifier_->isEnabled()) {
        // A closed socket stays readable: left enabled, the notifier would fire without end.
        notifier_->setEnabled(false);
        settleTimer_.stop();
        log("[ScreenParameters] Lost the X display — display changes are no longer noticed");
    }
    return true;
}

}  // namespace orvalen::platform

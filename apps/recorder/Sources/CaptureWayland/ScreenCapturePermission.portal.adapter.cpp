// ScreenCapturePermission.portal.adapter.cpp: the portal's dialog behind the permission port.
#include "ScreenCapturePermission.portal.adapter.h"

#include <Foundation/Log.h>

namespace orvalen::platform {

void PortalScreenCapturePermission::reset() {
    // The request asks anew. A kept token stays: the portal itself decides whether it still spares
    // the dialog, and a restore that failed only because the portal was not ready yet (a start at
    // login) must not cost the person a second dialog.
    if (access_.state() != ScreenCastAccess::State::asking) {
        access_.endSession();
    }
}

capture::ScreenCapturePermission::Answer PortalScreenCapturePermission::answer() const {
    switch (access_.state()) {
        case ScreenCastAccess::State::asking:
            return Answer::asking;
        case ScreenCastAccess::State::refused:
            return Answer::cancelled;
        case ScreenCastAccess::State::notAsked:
        case ScreenCastAccess::State::granted:
            break;
    }
    return Answer::none;
}

void PortalScreenCapturePermission::request() {
    access_.request([this] {
        mainActor_.post([this] {
            if (onGranted_) {
                onGranted_();
            }
        });
    });
}

}  // namespace orvalen::platform

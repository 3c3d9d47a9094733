// ScreenCapturePermission.portal.adapter.cpp: the portal's dialog behind the permission port.
#include "ScreenCapturePermission.portal.adapter.h"

#include <Foundation/Log.h>

namespace orvalen::platform {

void PortalScreenCapturePermission::reset() {
    // A kept token that did not restore the screen cast is of no further use; the request asks anew.
    if (access_.state() != ScreenCastAccess::State::asking) {
        access_.forget();
        log("[ScreenCast] Forgot the kept screen cast grant; the next request asks through the portal");
    }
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

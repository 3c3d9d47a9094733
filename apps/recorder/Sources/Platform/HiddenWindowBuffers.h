// HiddenWindowBuffers.h: a hidden window gives back what it was drawn into. On Wayland Qt draws a
// window's widgets into shared-memory buffers of the window's size and keeps up to three of them
// (one the compositor shows, one drawn, one being drawn) for as long as the window exists: the
// Trust Console tiled over a 3840x2160 monitor holds some 94 MiB of them, closed as well as open,
// and a recorder lives on in the tray for days. Once a window is hidden, its native window and its
// buffers are released; showing it again makes them anew, every widget in it as it was.
//
// Main thread; installed on the application once it exists.
#pragma once

#include <QObject>

namespace orvalen::platform {

class HiddenWindowBuffers final : public QObject {
public:
    using QObject::QObject;

    // Watches every window of the application from now on, where Qt draws on Wayland.
    static void installOnApplication();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace orvalen::platform

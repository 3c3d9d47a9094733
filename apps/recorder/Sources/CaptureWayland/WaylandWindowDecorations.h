// WaylandWindowDecorations.h: whether the Wayland compositor draws the windows' title bars and
// borders itself, that is whether it offers the xdg-decoration protocol (sway and the other wlroots
// compositors, KDE; not GNOME). Qt's Wayland platform loads EGL (with Mesa, its LLVM: some 50 MB of
// resident memory) only to learn whether it may draw decorations of its own; where the compositor
// draws them, Qt is told not to (QT_WAYLAND_DISABLE_WINDOWDECORATION), and the recorder's windows,
// drawn by the processor, never load EGL. Where the compositor draws none, Qt keeps drawing them.
//
// Called before the application object is made; connects to the compositor once.
#pragma once

namespace orvalen::platform {

// One round trip to $WAYLAND_DISPLAY's registry; false when the compositor cannot be reached.
bool compositorDrawsWindowDecorations();

// Sets QT_WAYLAND_DISABLE_WINDOWDECORATION=1 where the compositor draws the decorations and the
// environment does not say otherwise already. Returns whether it did.
bool leaveWindowDecorationsToTheCompositor();

}  // namespace orvalen::platform

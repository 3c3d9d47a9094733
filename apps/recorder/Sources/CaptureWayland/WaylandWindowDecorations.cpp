// WaylandWindowDecorations.cpp: the registry's globals, looked through for the decoration manager.
#include "WaylandWindowDecorations.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace orvalen::platform {
namespace {

constexpr const char* kDecorationManager = "zxdg_decoration_manager_v1";

void noticeGlobal(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    if (std::strcmp(interface, kDecorationManager) == 0) {
        *static_cast<bool*>(data) = true;
    }
}

void noticeGlobalRemoved(void*, wl_registry*, std::uint32_t) {}

}  // namespace

bool compositorDrawsWindowDecorations() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return false;
    }
    bool offered = false;
    static const wl_registry_listener listener{&noticeGlobal, &noticeGlobalRemoved};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered && offered;
}

bool leaveWindowDecorationsToTheCompositor() {
    if (std::getenv("QT_WAYLAND_DISABLE_WINDOWDECORATION") != nullptr ||
        !compositorDrawsWindowDecorations()) {
        return false;
    }
    return ::setenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1", 0) == 0;
}

}  // namespace orvalen::platform

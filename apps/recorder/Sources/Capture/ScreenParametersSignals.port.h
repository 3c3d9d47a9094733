// ScreenParametersSignals.port.h: where the recorder hears that the displays changed: a monitor
// connected or disconnected, a mode, size, position or rotation changed. The captures are rebuilt
// then. Implemented in Platform/ over X11 RandR by XcbScreenParametersSignals and, in a Wayland
// session, over Qt's screens by QtScreenParametersSignals; and by fakes in tests. A burst of
// changes (a desktop reconfiguring several outputs one after another) arrives as one notification,
// on the main actor, once the burst is over.
#pragma once

#include <functional>

namespace orvalen::capture {

class ScreenParametersSignals {
public:
    virtual ~ScreenParametersSignals() = default;
    // Every later change goes to `handler`; an empty handler stops delivery, also of a change
    // noticed but not yet delivered. Main actor.
    virtual void setHandler(std::function<void()> handler) = 0;
};

}  // namespace orvalen::capture

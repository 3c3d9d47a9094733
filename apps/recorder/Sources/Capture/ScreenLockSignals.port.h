// ScreenLockSignals.port.h: where the recorder hears that the user's screen was locked or unlocked.
// Implemented over D-Bus (the session's screensaver and logind) by DBusScreenLockSignals in
// Platform/, and by fakes in tests. Events are delivered on the main actor.
#pragma once

#include <functional>

namespace orvalen::capture {

enum class ScreenLockEvent { locked, unlocked };

class ScreenLockSignals {
public:
    virtual ~ScreenLockSignals() = default;
    // Every later event goes to `handler`; an empty handler stops delivery. Main actor.
    virtual void setHandler(std::function<void(ScreenLockEvent)> handler) = 0;
};

}  // namespace orvalen::capture

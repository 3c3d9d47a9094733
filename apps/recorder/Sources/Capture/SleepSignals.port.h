// SleepSignals.port.h: where the recorder hears that the computer is about to sleep and that it woke,
// so capture pauses across the sleep. Implemented over logind (D-Bus) by DBusSleepSignals in
// Platform/, and by fakes in tests. Events are delivered on the main actor.
//
// The computer waits a moment for the recorder before it sleeps: after willSleep the consumer pauses
// its captures and then calls readyForSleep(), which lets the sleep go ahead. Without that call the
// system goes to sleep anyway once its own grace period (a few seconds) has passed.
#pragma once

#include <functional>

namespace orvalen::capture {

enum class SleepEvent { willSleep, didWake };

class SleepSignals {
public:
    virtual ~SleepSignals() = default;
    // Every later event goes to `handler`; an empty handler stops delivery and lets a sleep that
    // waits for the consumer go ahead. Main actor.
    virtual void setHandler(std::function<void(SleepEvent)> handler) = 0;
    // The consumer has paused after willSleep: the computer may sleep now. Does nothing when no
    // sleep is under way. Main actor.
    virtual void readyForSleep() = 0;
    // Whether sleep and wake can be heard at all (a system bus with logind on it).
    virtual bool canHear() const { return true; }
};

}  // namespace orvalen::capture

// ScreenLockObserver.cpp: one log line and one deferred callback per event.
#include <Capture/ScreenLockObserver.h>

#include <Foundation/Log.h>

namespace orvalen::capture {

ScreenLockObserver::ScreenLockObserver(ScreenLockSignals& lockSignals, MainActor& mainActor)
    : signals_(lockSignals), mainActor_(mainActor), self_(std::make_shared<ScreenLockObserver*>(this)) {
    signals_.setHandler([this](ScreenLockEvent event) { handle(event); });
    log("[ScreenLock] Observer registered");
}

ScreenLockObserver::~ScreenLockObserver() {
    signals_.setHandler(nullptr);
}

void ScreenLockObserver::handle(ScreenLockEvent event) {
    const bool locked = event == ScreenLockEvent::locked;
    log(locked ? "[ScreenLock] Screen locked \u2014 pausing capture"
               : "[ScreenLock] Screen unlocked \u2014 resuming capture");
    mainActor_.post([weak = std::weak_ptr<ScreenLockObserver*>(self_), locked] {
        const std::shared_ptr<ScreenLockObserver*> self = weak.lock();
        if (!self) {
            return;
        }
        // A copy: the callback may replace itself.
        const std::function<void()> callback = locked ? (*self)->onLock_ : (*self)->onUnlock_;
        if (callback) {
            callback();
        }
    });
}

}  // namespace orvalen::capture

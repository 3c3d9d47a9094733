// ScreenLockObserver.h: tells the recorder when the screen is locked and unlocked, so capture stops
// while it is locked. Logs every event and then calls onLock or onUnlock in a later main-actor turn,
// never inside the signal delivery. It keeps no lock state: two locks in a row give two calls, and
// the captures' pause-reason sets make the second harmless. Main actor; destroying the observer
// stops further lines and calls, including calls already posted.
#pragma once

#include <Capture/ScreenLockSignals.port.h>
#include <Foundation/MainActor.port.h>

#include <functional>
#include <memory>

namespace orvalen::capture {

class ScreenLockObserver {
public:
    // `lockSignals` and `mainActor` must outlive the observer.
    ScreenLockObserver(ScreenLockSignals& lockSignals, MainActor& mainActor);
    ~ScreenLockObserver();
    ScreenLockObserver(const ScreenLockObserver&) = delete;
    ScreenLockObserver& operator=(const ScreenLockObserver&) = delete;

    void setOnLock(std::function<void()> callback) { onLock_ = std::move(callback); }
    void setOnUnlock(std::function<void()> callback) { onUnlock_ = std::move(callback); }

private:
    void handle(ScreenLockEvent event);

    ScreenLockSignals& signals_;
    MainActor& mainActor_;
    std::function<void()> onLock_;
    std::function<void()> onUnlock_;
    std::shared_ptr<ScreenLockObserver*> self_;  // posted calls hold it weakly
};

}  // namespace orvalen::capture

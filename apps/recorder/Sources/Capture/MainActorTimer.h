// MainActorTimer.h: a repeating timer whose firings run on the main actor. The capture stream's
// one-second tick and the backpressure gate's five-second re-check use it.
//
// The waiting runs as a coroutine on a strand of `executor`, sleeping on the given TaskClock (so
// tests move time by hand); each firing is posted to the main actor. start(), stop() and the
// destructor are called on the main actor. After stop() no firing reaches the callback, even one
// already posted: the check happens on the main actor, where stop() ran.
#pragma once

#include <Foundation/Actor.h>
#include <Foundation/MainActor.port.h>
#include <Foundation/TaskClock.h>

#include <functional>
#include <memory>

namespace orvalen::capture {

class MainActorTimer {
public:
    enum class FirstFiring { afterInterval, atOnce };

    // `clock` and `mainActor` must outlive the io_context that `executor` belongs to.
    MainActorTimer(Executor executor, TaskClock& clock, MainActor& mainActor);
    ~MainActorTimer();  // stops
    MainActorTimer(const MainActorTimer&) = delete;
    MainActorTimer& operator=(const MainActorTimer&) = delete;

    // Fires `onFire` every `interval`. Ignored while the timer runs.
    void start(Clock::Duration interval, std::function<void()> onFire, FirstFiring first);
    // Drops every later firing, also those already posted; the waiting coroutine ends at its next wake.
    void stop();
    bool isRunning() const { return run_ != nullptr; }

private:
    struct Run;
    static asio::awaitable<void> tick(std::shared_ptr<Run> run, Clock::Duration interval, FirstFiring first,
                                      TaskClock& clock, MainActor& mainActor);

    Strand strand_;
    TaskClock& clock_;
    MainActor& mainActor_;
    std::shared_ptr<Run> run_;                           // main actor; null while stopped
    std::shared_ptr<asio::cancellation_signal> cancel_;  // main actor; emitted on the strand
};

}  // namespace orvalen::capture

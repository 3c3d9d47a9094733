// MainActorTimer.cpp: one coroutine per start(). stop() does not cancel the sleep: a cancellation
// handler stored in a signal would hold the coroutine that holds the signal, a cycle that leaks when
// the io_context never runs again. The coroutine ends at its next wake instead.
#include <Capture/MainActorTimer.h>

#include <atomic>

namespace orvalen::capture {

struct MainActorTimer::Run {
    std::function<void()> onFire;        // main actor
    bool stopped = false;                // main actor
    std::atomic<bool> cancelled{false};  // written on the main actor, read by the coroutine
};

MainActorTimer::MainActorTimer(Executor executor, TaskClock& clock, MainActor& mainActor)
    : strand_(asio::make_strand(std::move(executor))), clock_(clock), mainActor_(mainActor) {}

MainActorTimer::~MainActorTimer() {
    stop();
}

void MainActorTimer::start(Clock::Duration interval, std::function<void()> onFire, FirstFiring first) {
    if (run_) {
        return;
    }
    run_ = std::make_shared<Run>();
    run_->onFire = std::move(onFire);
    asio::co_spawn(strand_, tick(run_, interval, first, clock_, mainActor_), LogUncaught{"[MainActorTimer]"});
}

void MainActorTimer::stop() {
    if (!run_) {
        return;
    }
    run_->stopped = true;
    run_->cancelled = true;
    run_->onFire = nullptr;
    run_.reset();
}

asio::awaitable<void> MainActorTimer::tick(std::shared_ptr<Run> run, Clock::Duration interval,
                                           FirstFiring first, TaskClock& clock, MainActor& mainActor) {
    const auto fire = [&mainActor, weak = std::weak_ptr<Run>(run)] {
        mainActor.post([weak] {
            const std::shared_ptr<Run> current = weak.lock();
            if (current && !current->stopped && current->onFire) {
                // A copy: the callback may stop this timer, which clears onFire.
                const std::function<void()> onFire = current->onFire;
                onFire();
            }
        });
    };
    if (first == FirstFiring::atOnce) {
        fire();
    }
    while (!run->cancelled) {
        co_await clock.sleepFor(interval);
        if (run->cancelled) {
            co_return;
        }
        fire();
    }
}

}  // namespace orvalen::capture

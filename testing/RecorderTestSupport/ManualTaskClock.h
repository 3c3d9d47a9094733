// ManualTaskClock.h: a TaskClock whose time moves only when the test advances it. A sleeping
// coroutine wakes when time reaches its deadline, resuming on its own executor, so tests assert
// back-off sequences and time-outs without sleeping. A cancelled sleep throws
// asio::error::operation_aborted, as SystemTaskClock's does. Safe to use from any thread.
#pragma once

#include <Foundation/TaskClock.h>

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace orvalen::testing {

class ManualTaskClock final : public TaskClock {
public:
    explicit ManualTaskClock(TimePoint start = TimePoint(std::chrono::seconds(1'700'000'000)))
        : now_(start) {}

    TimePoint now() const override;
    asio::awaitable<void> sleepFor(Duration delay) override;

    // Moves time forward and wakes, in deadline order, every sleeper whose deadline has come. The
    // sleepers resume on their executors: run the io_context afterwards to let them go on.
    void advance(Duration step);
    // Number of coroutines asleep now.
    std::size_t sleeperCount() const;
    // Number of sleeps asked for so far, whether they have ended or not.
    std::size_t sleepCount() const;
    // The delay each sleeper asked for, oldest first (for asserting back-off sequences).
    std::vector<Duration> requestedDelays() const;
    // Waits until some coroutine sleeps for exactly `delay` (for a test thread that moves the clock
    // while the sleepers run on another thread); false at the time-out.
    bool waitForSleeper(Duration delay, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // The earliest deadline of a sleeper, if any.
    std::optional<TimePoint> nextDeadline() const;
    // Moves time to the earliest sleeper's deadline and wakes it; false when nobody sleeps.
    bool advanceToNextDeadline();

private:
    // Owned only by sleepers_: the cancellation slot, which lives inside the sleeping coroutine,
    // holds it weakly, or the coroutine would own itself and leak when its io_context is destroyed.
    struct PendingSleep {
        std::function<void(std::error_code)> complete;  // posts the completion to the sleeper's executor
    };
    struct Sleeper {
        Duration requested;
        std::shared_ptr<PendingSleep> pending;
    };
    void wakeDue();

    mutable std::mutex mutex_;
    TimePoint now_;                                                         // guarded by mutex_
    std::multimap<std::pair<TimePoint, std::uint64_t>, Sleeper> sleepers_;  // guarded by mutex_
    std::uint64_t nextSleeperId_ = 0;                                       // guarded by mutex_
};

}  // namespace orvalen::testing

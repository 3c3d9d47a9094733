// TaskClock.h: a Clock that coroutines can also sleep on. Components that wait (demand loops,
// back-off delays, re-check timers) take a TaskClock&; the recorder passes SystemTaskClock and tests
// pass ManualTaskClock, whose sleepers wake only when the test advances time, so no test sleeps.
//
// sleepFor() resumes the coroutine on its own executor. It honours the coroutine's cancellation
// slot: a cancelled sleep throws asio::system_error with asio::error::operation_aborted.
#pragma once

#include <OrvalenFoundation/Clock.h>

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace orvalen {

class TaskClock : public Clock {
public:
    virtual asio::awaitable<void> sleepFor(Duration delay) = 0;
};

class SystemTaskClock final : public TaskClock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
    asio::awaitable<void> sleepFor(Duration delay) override;
};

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
    // The delay each sleeper asked for, oldest first (for asserting back-off sequences).
    std::vector<Duration> requestedDelays() const;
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

}  // namespace orvalen

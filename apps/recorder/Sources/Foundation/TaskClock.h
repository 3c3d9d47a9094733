// TaskClock.h: a Clock that coroutines can also sleep on. Components that wait (demand loops,
// back-off delays, re-check timers) take a TaskClock&; the recorder passes SystemTaskClock and tests
// pass testing::ManualTaskClock, whose sleepers wake only when the test advances time, so no test
// sleeps.
//
// sleepFor() resumes the coroutine on its own executor. It honours the coroutine's cancellation
// slot: a cancelled sleep throws asio::system_error with asio::error::operation_aborted.
#pragma once

#include <OrvalenFoundation/Clock.h>

#include <asio.hpp>

#include <chrono>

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

}  // namespace orvalen

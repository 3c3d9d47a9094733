// ChildRun.h: one run of a child process against a deadline, the ground both process runners stand
// on (the managed environment's commands in Setup, the query tool the support page runs). It holds
// the steps they share: the launch on a thread of its own racing the deadline, both pipes read into
// a DataAccumulator each while the child runs, the wait for the child's end, the signal ladder for a
// child past its deadline, and the last read of the pipes. What a runner makes of each outcome
// (throw, log, hand the output back) stays its own.
//
// A ChildRun lives in one coroutine frame on a strand and is used by that coroutine only; its waits
// are on the given TaskClock. The child's reaper and reader threads reach it only through notices
// that it cuts when it goes, so a thread that comes late never touches a run that has ended.
#pragma once

#include <Foundation/DataAccumulator.h>
#include <Foundation/ProcessSpawner.port.h>
#include <Foundation/Subprocess.h>
#include <Foundation/TaskClock.h>

#include <asio.hpp>

#include <chrono>
#include <memory>

namespace orvalen {

// How long a run gives a child past its deadline at each step of the signal ladder.
struct ProcessGracePeriods {
    std::chrono::milliseconds afterTerminate{2000};  // SIGTERM, then SIGINT
    std::chrono::milliseconds afterInterrupt{500};   // SIGINT, then SIGKILL
    // SIGKILL, then the run stops waiting: a process the kernel cannot end yet (stuck in a file
    // system) is reaped in the background instead.
    std::chrono::milliseconds afterKill{5000};
};

// What a runner works with besides the command: who starts processes, the clock it waits on
// (deadline and grace periods), and the grace periods. Both references must outlive the run.
struct ProcessRunContext {
    ProcessSpawner& spawner;
    TaskClock& clock;
    ProcessGracePeriods grace = {};
};

class ChildRun {
public:
    enum class Outcome {
        done,            // launched, or ended
        deadlinePassed,  // the deadline came first
        cancelled,       // the awaiting coroutine was cancelled first
    };

    // The deadline is `timeout` from now on the context's clock. `strand` is the executor of the
    // coroutine that uses the run.
    ChildRun(ProcessRunContext context, Clock::Duration timeout, const asio::any_io_executor& strand);
    // Gives up a launch still pending (a process that starts later is killed); a child still
    // running is killed and reaped.
    ~ChildRun();
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // Starts the program on a thread of its own, since starting a program can hang (an executable
    // on a file system that does not answer). done: it runs, and child() is set. deadlinePassed or
    // cancelled: the call gave up on it; a process that starts later is killed and reaped by that
    // thread. Throws the launch's own error (std::system_error) unchanged. A process that starts
    // although the caller was cancelled meanwhile is released (SIGTERM, SIGKILL after the grace).
    asio::awaitable<Outcome> launch(Subprocess::Launch program);

    // After a launch that is done: reads both streams into their accumulators until their end.
    void startReading();

    // done when the child has ended, deadlinePassed at the deadline, cancelled when the awaiting
    // coroutine is (a cancellation that came while nothing was awaited counts too).
    asio::awaitable<Outcome> waitForEnd();

    // SIGTERM, SIGINT and SIGKILL in turn, each followed by its grace period, stopping as soon as
    // the child has ended; a cancellation does not cut it short. False when the child still runs
    // after SIGKILL's grace.
    asio::awaitable<bool> climbSignalLadder();

    // After the end: gives both streams up to `bound` to reach their end (a grandchild may hold a
    // pipe open for as long as it runs), then stops reading, takes what the pipes still hold and
    // closes them. A bound of zero does not wait. A cancellation only cuts the wait short.
    asio::awaitable<void> finishReading(Clock::Duration bound);

    // Lets go of a child that still runs: SIGTERM now, SIGKILL after the terminate grace unless it
    // has ended, and reaped in the background. child() is gone afterwards.
    void abandon(std::chrono::milliseconds grace);

    Subprocess& child() { return *child_; }
    const DataAccumulator& standardOutput() const { return *stdout_; }
    const DataAccumulator& standardError() const { return *stderr_; }
    const ProcessGracePeriods& grace() const { return context_.grace; }

    // Whether the awaiting coroutine has been cancelled.
    static asio::awaitable<bool> isCancelled();

private:
    class Notice;
    class LaunchGate;

    // Waits until the child has ended or `limit` has passed; a cancellation does not cut it short.
    asio::awaitable<void> giveTime(Clock::Duration limit);

    ProcessRunContext context_;
    const Clock::TimePoint deadline_;
    const std::unique_ptr<Notice> exited_;
    const std::unique_ptr<Notice> streamsEnded_;
    std::shared_ptr<LaunchGate> gate_;  // while a launch is pending or decided
    std::unique_ptr<Subprocess> child_;
    const std::shared_ptr<DataAccumulator> stdout_ = std::make_shared<DataAccumulator>();
    const std::shared_ptr<DataAccumulator> stderr_ = std::make_shared<DataAccumulator>();
};

}  // namespace orvalen

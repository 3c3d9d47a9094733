// BlockingProcessSpawner.h: a ProcessSpawner that holds every launch back until the test lets it
// go, then starts the program for real. A test reaches a runner's launch time-out this way and sees
// what becomes of a process that starts after it. Any thread.
#pragma once

#include <Foundation/ProcessSpawner.port.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include <sys/types.h>

namespace orvalen::testing {

class BlockingProcessSpawner final : public ProcessSpawner {
public:
    // Lets every held launch go and waits until each spawn() call has returned.
    ~BlockingProcessSpawner() override;

    // Blocks until release(), then starts the program with PosixProcessSpawner.
    std::unique_ptr<Subprocess> spawn(const Subprocess::Launch& launch) override;

    // Waits until a launch is held back; false at the time-out.
    bool waitForHeldLaunch(std::chrono::milliseconds timeout);
    // Lets held launches go, and every later one at once.
    void release();
    // Waits until every spawn() call has returned; false at the time-out.
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    // The ids of the processes started so far, in order.
    std::vector<pid_t> startedPids() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;           // guarded by mutex_
    std::size_t held_ = 0;            // guarded by mutex_
    std::size_t inSpawn_ = 0;         // guarded by mutex_
    std::vector<pid_t> startedPids_;  // guarded by mutex_
};

}  // namespace orvalen::testing

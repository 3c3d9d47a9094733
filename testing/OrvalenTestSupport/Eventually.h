// Eventually.h: waiting in a test for what another thread or process makes true, where no clock of
// ours is in control (a child's end, a file another process writes): the condition is polled every
// few milliseconds until it holds or the time-out passes.
#pragma once

#include <chrono>
#include <thread>

#include <sys/types.h>

namespace orvalen::testing {

// True as soon as the condition holds; false when it still does not at the time-out.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True once the process has ended and been reaped (a zombie would still answer), within the
// time-out.
bool processIsGone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace orvalen::testing

// Eventually.h: waiting in a test for what another thread or process makes true, where no clock of
// ours is in control (a child's end, a file another process writes): the condition is polled every
// few milliseconds until it holds or the deadline passes.
//
// A deadline is the time a wait takes at most on an idle machine, stretched by the machine's pace:
// on two cores shared with other jobs the same work takes several times as long, and a deadline that
// held on a quiet machine would fail a test that is right. Every wait of the test support (this one,
// ChildProcess's, the desktops') goes through PacedDeadline, so a test states the idle bound once and
// never raises it for a busy machine.
#pragma once

#include <chrono>
#include <thread>

#include <sys/types.h>

namespace orvalen::testing {

// How many times longer than with a processor of its own work takes in this process now: the
// wall-clock time over the processor time of a short spell of work on the calling thread, long
// enough that the scheduler's credit for a thread that slept does not hide the processors' other
// work. 1 on an idle machine; at most kMaxPace. Measured again at most every couple of seconds.
inline constexpr double kMaxPace = 16.0;
double machinePace();
// The same, measured now.
double paceNow();

// `idle` stretched by the machine's pace now: how long a span of the test's own (an outage it
// stages, say) must last to mean here what `idle` means on an idle machine.
std::chrono::milliseconds paced(std::chrono::milliseconds idle);

class PacedDeadline {
public:
    // A wait that an idle machine ends within `idle`, on the machine's pace (or another source's).
    explicit PacedDeadline(std::chrono::milliseconds idle, double (*pace)() = machinePace);
    // Whether the time since the start exceeds `idle` times the slowest pace seen once `idle` had
    // passed (the pace is measured only then, so a wait that ends in time costs nothing): a pace that
    // rises during the wait moves the deadline later, one that falls never brings it closer.
    bool passed();
    // The bound as it stands now.
    std::chrono::milliseconds bound() const;

private:
    std::chrono::steady_clock::time_point start_;
    std::chrono::milliseconds idle_;
    double (*paceSource_)();
    double pace_ = 1.0;
};

// True as soon as the condition holds; false when it still does not once the deadline passed.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    PacedDeadline deadline(timeout);
    while (!condition()) {
        if (deadline.passed()) {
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

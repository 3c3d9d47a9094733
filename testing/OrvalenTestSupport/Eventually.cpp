// Eventually.cpp: see Eventually.h.
#include "Eventually.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>

#include <time.h>

namespace orvalen::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How much processor time the measuring thread asks for: more than the scheduler's credit to a
// woken thread (half its latency target, a few milliseconds), so that on busy processors part of the
// spell waits behind the others.
constexpr std::chrono::milliseconds kMeasuredWork{20};
// A spell that has not had its processor time by then ends; the pace is then at least this over
// the time it had.
constexpr std::chrono::milliseconds kLongestMeasurement{1000};
constexpr std::chrono::seconds kMeasuredAgainAfter{2};

std::chrono::nanoseconds threadProcessorTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

double paceNow() {
    const auto wallStart = SteadyClock::now();
    const auto processorStart = threadProcessorTime();
    std::chrono::nanoseconds used{0};
    volatile unsigned sink = 0;
    while (used < kMeasuredWork && SteadyClock::now() - wallStart < kLongestMeasurement) {
        for (unsigned step = 0; step < 10'000; ++step) {
            sink = sink + step;
        }
        used = threadProcessorTime() - processorStart;
    }
    const auto wall = SteadyClock::now() - wallStart;
    if (used.count() <= 0) {
        return kMaxPace;
    }
    return std::clamp(std::chrono::duration<double>(wall) / std::chrono::duration<double>(used), 1.0,
                      kMaxPace);
}

double machinePace() {
    static std::mutex mutex;
    static double pace = 1.0;
    static std::optional<SteadyClock::time_point> measuredAt;
    std::lock_guard lock(mutex);
    if (!measuredAt || SteadyClock::now() - *measuredAt >= kMeasuredAgainAfter) {
        pace = paceNow();
        measuredAt = SteadyClock::now();
    }
    return pace;
}

std::chrono::milliseconds paced(std::chrono::milliseconds idle) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(idle * machinePace());
}

PacedDeadline::PacedDeadline(std::chrono::milliseconds idle, double (*pace)())
    : start_(SteadyClock::now()), idle_(idle), paceSource_(pace) {}

bool PacedDeadline::passed() {
    const auto elapsed = SteadyClock::now() - start_;
    if (idle_.count() == 0) {
        return true;  // a look without waiting
    }
    if (elapsed < idle_) {
        return false;  // within an idle machine's bound: a wait that ends here never measures
    }
    pace_ = std::max(pace_, paceSource_());
    return elapsed >= bound();
}

std::chrono::milliseconds PacedDeadline::bound() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(idle_ * pace_);
}

bool processIsGone(pid_t pid, std::chrono::milliseconds timeout) {
    return eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, timeout);
}

}  // namespace orvalen::testing

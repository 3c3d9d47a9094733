// ChurnThrottle.h: how a capture copes with a screen that changes all the time (a video, a build
// log). It remembers the changes of the last 60 seconds; above `churnThreshold` changes it starts
// throttling, and below `releaseThreshold` it stops (between the two it keeps its state). While
// throttled, a changed frame is kept at most once per interval. One per capture, main actor.
#pragma once

#include <OrvalenFoundation/Clock.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace orvalen::capture {

class ChurnThrottle {
public:
    static constexpr std::chrono::seconds kWindow{60};

    ChurnThrottle(std::int64_t churnThreshold, std::int64_t releaseThreshold, double intervalSeconds);

    // One processed frame at `now`: records a change when `changed`, forgets changes more than 60 s
    // old (one exactly 60 s old stays), and starts or ends throttling, logging either. Returns the
    // number of changes in the window.
    std::int64_t observe(bool changed, Clock::TimePoint now);
    bool isThrottled() const { return throttled_; }
    // Whether a changed frame may be kept at `now`: always while not throttled; while throttled, when
    // none was kept since throttling began or at least the interval has passed since the last one.
    bool allowsKeeping(Clock::TimePoint now) const;
    // A frame allowed at `now` was stored. Only then does it start the next interval, so a frame
    // that failed to store does not hold back the next one.
    void frameKept(Clock::TimePoint now);

private:
    const std::int64_t churnThreshold_;
    const std::int64_t releaseThreshold_;
    const double intervalSeconds_;
    std::deque<Clock::TimePoint> changes_;
    bool throttled_ = false;
    std::optional<Clock::TimePoint> lastThrottledKeptTime_;
};

}  // namespace orvalen::capture

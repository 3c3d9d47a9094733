// ChurnThrottle.cpp: the churn window and the throttle state machine.
#include <Capture/ChurnThrottle.h>

#include <Foundation/Log.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace orvalen::capture {

ChurnThrottle::ChurnThrottle(std::int64_t churnThreshold, std::int64_t releaseThreshold,
                             double intervalSeconds)
    : churnThreshold_(churnThreshold),
      releaseThreshold_(releaseThreshold),
      intervalSeconds_(intervalSeconds) {}

std::int64_t ChurnThrottle::observe(bool changed, Clock::TimePoint now) {
    if (changed) {
        changes_.push_back(now);
    }
    while (!changes_.empty() && now - changes_.front() > kWindow) {
        changes_.pop_front();
    }
    const auto count = static_cast<std::int64_t>(changes_.size());
    if (!throttled_ && count > churnThreshold_) {
        throttled_ = true;
        // Whole seconds, written without a cast that could overflow on a huge setting.
        char interval[64];
        std::snprintf(interval, sizeof interval, "%.0f", std::trunc(intervalSeconds_) + 0.0);
        log("[StreamCapture] High churn detected (" + std::to_string(count) + " changes/min > " +
            std::to_string(churnThreshold_) + ") \u2014 throttling to 1 frame per " + interval + "s");
    } else if (throttled_ && count < releaseThreshold_) {
        throttled_ = false;
        lastThrottledKeptTime_.reset();
        log("[StreamCapture] Churn rate normalized (" + std::to_string(count) +
            " changes/min) \u2014 resuming normal capture");
    }
    return count;
}

bool ChurnThrottle::allowsKeeping(Clock::TimePoint now) const {
    if (!throttled_ || !lastThrottledKeptTime_) {
        return true;
    }
    return std::chrono::duration<double>(now - *lastThrottledKeptTime_).count() >= intervalSeconds_;
}

void ChurnThrottle::frameKept(Clock::TimePoint now) {
    if (throttled_) {
        lastThrottledKeptTime_ = now;
    }
}

}  // namespace orvalen::capture

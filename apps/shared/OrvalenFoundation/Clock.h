// Clock.h: wall-clock time as an injectable dependency. Components that stamp or compare times take
// a Clock&; tests hand them a ManualClock and move time by hand instead of sleeping.
#pragma once

#include <chrono>
#include <mutex>

namespace orvalen {

class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Duration = std::chrono::system_clock::duration;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // Seconds since 1970-01-01 UTC, the unit the database stores.
    double secondsSince1970() const {
        return std::chrono::duration<double>(now().time_since_epoch()).count();
    }
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

const Clock& systemClock();

// A clock that moves only when told to. Safe to read from any thread.
class ManualClock : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1'700'000'000))) : now_(start) {}
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    virtual void advance(Duration step) {
        std::lock_guard lock(mutex_);
        now_ += step;
    }
    virtual void set(TimePoint instant) {
        std::lock_guard lock(mutex_);
        now_ = instant;
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_;  // guarded by mutex_
};

}  // namespace orvalen

// ManualClock.h: a Clock that moves only when the test says so, for components that stamp or
// compare times. Safe to read from any thread (a component's worker may read it while the test
// moves it).
#pragma once

#include <OrvalenFoundation/Clock.h>

#include <chrono>
#include <mutex>

namespace orvalen::testing {

class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1'700'000'000))) : now_(start) {}
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(Duration step) {
        std::lock_guard lock(mutex_);
        now_ += step;
    }
    void set(TimePoint instant) {
        std::lock_guard lock(mutex_);
        now_ = instant;
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_;  // guarded by mutex_
};

}  // namespace orvalen::testing

// Clock.h: wall-clock time as an injectable dependency. Components that stamp or compare times take
// a Clock&; tests hand them a clock they move by hand (testing::ManualClock) instead of sleeping.
#pragma once

#include <chrono>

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

}  // namespace orvalen

// PauseReason.h: why a capture is paused. A capture runs only while its set of reasons is empty;
// each reason is set and cleared by its own owner (backpressure gate, lock observer, sleep and wake
// handling, the user, the disk-room gate), so one owner clearing its reason never resumes a capture
// another holds.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvalen::capture {

enum class PauseReason { backpressure, screenLock, sleep, user, diskFull };

// Every reason, in the order the capture's log lines name them.
inline constexpr PauseReason kEveryPauseReason[] = {PauseReason::backpressure, PauseReason::screenLock,
                                                    PauseReason::sleep, PauseReason::user,
                                                    PauseReason::diskFull};

// "backpressure", "screenLock", "sleep", "user" or "diskFull": the names the capture logs.
std::string_view describe(PauseReason reason);

// A small set of PauseReason values.
class PauseReasons {
public:
    bool contains(PauseReason reason) const { return (bits_ & bit(reason)) != 0; }
    bool empty() const { return bits_ == 0; }
    // Returns true when the set changed.
    bool insert(PauseReason reason) {
        const bool changed = !contains(reason);
        bits_ |= bit(reason);
        return changed;
    }
    bool erase(PauseReason reason) {
        const bool changed = contains(reason);
        bits_ &= static_cast<std::uint8_t>(~bit(reason));
        return changed;
    }
    friend bool operator==(const PauseReasons&, const PauseReasons&) = default;

private:
    static std::uint8_t bit(PauseReason reason) {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(reason));
    }
    std::uint8_t bits_ = 0;
};

}  // namespace orvalen::capture

// SmallChangePacing.h: when a capture keeps a small change (Capture/FrameChange.h: a few words typed,
// a line edited). Kept at once, typing would keep a frame every few seconds, each of them described
// by the model, while consecutive frames of one burst differ by a few words. A small change waits
// instead, and the capture keeps the newest frame that shows it:
//   - once the screen has settled (no change from one frame to the next for `settle`) and `spacing`
//     has passed since the display's last kept frame: the state after a burst of typing;
//   - or once it has waited `longestWait`, for a screen that never settles (steady typing).
// A large change is kept at once, and first keeps the small change waiting before it (the capture
// does that; see StreamCapture). Times only: the capture holds the waiting frame. One per capture,
// main actor.
#pragma once

#include <OrvalenFoundation/Clock.h>

#include <chrono>
#include <optional>

namespace orvalen::capture {

class SmallChangePacing {
public:
    struct Times {
        Clock::Duration settle;
        Clock::Duration spacing;
        Clock::Duration longestWait;
    };
    // Why a waiting change is due.
    enum class Due { notYet, settled, waitedLongest };

    explicit SmallChangePacing(Times times) : times_(times) {}

    // The screen changed from one processed frame to the next: it has not settled.
    void screenMoved(Clock::TimePoint now) { lastMovement_ = now; }
    // A small change waits at `now`; the first since the last kept frame starts the longest wait.
    void changeWaits(Clock::TimePoint now) {
        if (!waitingSince_) {
            waitingSince_ = now;
        }
    }
    // Nothing waits any more: the screen went back to the kept frame.
    void nothingWaits() { waitingSince_.reset(); }
    // A frame of the display was stored at `now`: spacing starts again, and nothing waits.
    void frameKept(Clock::TimePoint now) {
        lastKept_ = now;
        waitingSince_.reset();
    }

    bool isWaiting() const { return waitingSince_.has_value(); }
    // When the change waiting began to wait.
    const std::optional<Clock::TimePoint>& waitingSince() const { return waitingSince_; }
    // Whether the change waiting is due at `now`; notYet when nothing waits.
    Due due(Clock::TimePoint now) const;

private:
    const Times times_;
    std::optional<Clock::TimePoint> waitingSince_;
    std::optional<Clock::TimePoint> lastMovement_;
    std::optional<Clock::TimePoint> lastKept_;
};

}  // namespace orvalen::capture

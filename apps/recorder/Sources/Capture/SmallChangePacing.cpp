// SmallChangePacing.cpp: the two ways a waiting small change becomes due.
#include <Capture/SmallChangePacing.h>

namespace orvalen::capture {

SmallChangePacing::Due SmallChangePacing::due(Clock::TimePoint now) const {
    if (!waitingSince_) {
        return Due::notYet;
    }
    if (now - *waitingSince_ >= times_.longestWait) {
        return Due::waitedLongest;
    }
    const bool settled = !lastMovement_ || now - *lastMovement_ >= times_.settle;
    const bool spaced = !lastKept_ || now - *lastKept_ >= times_.spacing;
    return settled && spaced ? Due::settled : Due::notYet;
}

}  // namespace orvalen::capture

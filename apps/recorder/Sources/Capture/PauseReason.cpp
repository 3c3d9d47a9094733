// PauseReason.cpp: the names of the pause reasons.
#include <Capture/PauseReason.h>

namespace orvalen::capture {

std::string_view describe(PauseReason reason) {
    switch (reason) {
        case PauseReason::backpressure:
            return "backpressure";
        case PauseReason::screenLock:
            return "screenLock";
        case PauseReason::sleep:
            return "sleep";
        case PauseReason::user:
            return "user";
        case PauseReason::diskFull:
            return "diskFull";
    }
    return "unknown";
}

}  // namespace orvalen::capture

#include "Clock.h"

namespace orvalen {

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace orvalen

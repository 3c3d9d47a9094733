// CompactorLogText.h: how the compactor's log lines write numbers and instants. Pure functions.
#pragma once

#include <string>

namespace orvalen::topicblocks {

// The shortest decimal that reads back as the same double, an integral value ending in ".0"
// ("1741302000.0", "0.5"); below 1e-4 and from 1e16 on in exponent form ("1e+16"); "nan", "inf".
std::string decimalText(double value);

// An instant (seconds since 1970) as "2025-03-29 23:00:00 +0000": UTC, the fraction floored.
std::string utcInstantText(double secondsSince1970);

}  // namespace orvalen::topicblocks

// IsoTime.h: the UTC instant as our logs, files and JSON write it: "2025-03-07T14:05:09Z"
// (four-digit year, no fractional seconds; the fraction is floored away).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orvalen {

std::string formatIsoUtc(std::chrono::system_clock::time_point instant);

// Seconds since 1970-01-01 UTC, as the database stores times.
std::string formatIsoUtc(double secondsSince1970);

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

}  // namespace orvalen

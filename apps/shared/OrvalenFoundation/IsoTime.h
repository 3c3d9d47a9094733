// IsoTime.h: the UTC instant as our logs, files and JSON write it: "2025-03-07T14:05:09Z"
// (four-digit year, no fractional seconds; the fraction is floored away), and its reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen {

std::string formatIsoUtc(std::chrono::system_clock::time_point instant);

// Seconds since 1970-01-01 UTC, as the database stores times.
std::string formatIsoUtc(double secondsSince1970);

// An ISO 8601 internet date-time: "2026-12-16T02:56:26Z" as formatIsoUtc writes it, or with a
// numeric offset ("+02:00"). No fractional seconds. nullopt for anything else, an impossible date
// (February 30th) and an instant the system clock cannot hold (before 1677-09-21T00:12:44Z or
// after 2262-04-11T23:47:16Z) included.
std::optional<std::chrono::system_clock::time_point> parseInternetDateTime(std::string_view text);

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

}  // namespace orvalen

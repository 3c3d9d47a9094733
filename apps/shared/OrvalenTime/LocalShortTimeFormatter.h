// LocalShortTimeFormatter.h: a time of day as the user's locale writes it in its short style (hours
// and minutes: "2:07 PM", "14:07"), alone or after the locale's short date ("12/16/26, 2:07 PM"),
// in the local time zone: the header clock of the query tool's `top`, and the times of the
// recorder's answers. By default ICU reads the locale from LC_ALL,
// LC_MESSAGES or LANG and the zone from TZ; tests give both. Made once, used for every text; one
// thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
class TimeZone;
U_NAMESPACE_END

namespace orvalen {

class LocalShortTimeFormatter {
public:
    // The current zone and the user's locale.
    LocalShortTimeFormatter();
    // A given zone identifier ("Europe/Berlin") and locale ("de_DE", "en_US"), for tests.
    LocalShortTimeFormatter(const std::string& zoneIdentifier, const std::string& localeIdentifier);
    ~LocalShortTimeFormatter();
    LocalShortTimeFormatter(const LocalShortTimeFormatter&) = delete;
    LocalShortTimeFormatter& operator=(const LocalShortTimeFormatter&) = delete;

    std::string format(std::chrono::system_clock::time_point instant) const;
    // The short date and the short time, as the locale joins them.
    std::string formatWithDate(std::chrono::system_clock::time_point instant) const;

private:
    std::unique_ptr<icu::TimeZone> zone_;
    std::unique_ptr<icu::DateFormat> format_;      // null when ICU has no formatter: then "HH:mm" by hand
    std::unique_ptr<icu::DateFormat> dateFormat_;  // null when ICU has none: then "yyyy-MM-dd HH:mm"
};

}  // namespace orvalen

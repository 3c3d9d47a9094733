// LocalShortTimeFormatter.h: the current time as the user's locale writes it in its short style
// (hours and minutes: "2:07 PM", "14:07"), in the local time zone. ICU reads the locale from
// LC_ALL, LC_MESSAGES or LANG and the zone from TZ. Made once, used for every screen of `top`.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace orvalen::query {

class LocalShortTimeFormatter {
public:
    LocalShortTimeFormatter();
    ~LocalShortTimeFormatter();
    LocalShortTimeFormatter(const LocalShortTimeFormatter&) = delete;
    LocalShortTimeFormatter& operator=(const LocalShortTimeFormatter&) = delete;

    std::string format(std::chrono::system_clock::time_point instant) const;

private:
    std::unique_ptr<icu::DateFormat> format_;  // null when ICU has no formatter: then "HH:mm" by hand
};

}  // namespace orvalen::query

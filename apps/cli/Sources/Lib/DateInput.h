// DateInput.h: the dates a user types after --from and --to, read in the current time zone:
// an ISO 8601 date-time with a zone ("2026-04-01T09:30:00Z", "...+02:00"), a local date-time
// ("2026-04-01T09:30:00") or a local date ("2026-04-01", its midnight). No fractional seconds.
// Pure parsing with an injected calendar: tested under ASan+UBSan.
#pragma once

#include <OrvalenTime/LocalCalendar.h>

#include <string>

namespace orvalen::query {

struct DateInput {
    double epoch = 0;
    bool isDateOnly = false;
};

// Throws CLIError (INVALID_TIME_RANGE) "Cannot parse <label> date '<value>'. Use ISO 8601 or
// yyyy-MM-dd format." when the value has none of the three forms.
DateInput parseDateInput(const std::string& value, const std::string& label, const LocalCalendar& calendar);

// Search's readers: the same forms; with isEndOfDay a date alone means 23:59:59 local time of
// that day.
DateInput parseSearchDateInput(const std::string& value, const std::string& label,
                               const LocalCalendar& calendar);
double parseSearchDateArgument(const std::string& value, const std::string& label, bool isEndOfDay,
                               const LocalCalendar& calendar);

}  // namespace orvalen::query

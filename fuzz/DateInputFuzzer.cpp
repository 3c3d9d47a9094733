// DateInputFuzzer.cpp: what a user types after --from, --to, --since and search's date options, as
// any bytes, read in one of four time zones (the first byte picks it: UTC, one with summer time,
// one with a half-hour offset, one that skipped a whole day). Reading either fails with CLIError or
// gives a finite instant.
#include <Lib/CLIError.h>
#include <Lib/DateInput.h>
#include <OrvalenTime/LocalCalendar.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const orvalen::LocalCalendar& calendarFor(std::uint8_t choice) {
    static const std::array<std::unique_ptr<orvalen::LocalCalendar>, 4> calendars = {
        std::make_unique<orvalen::LocalCalendar>("UTC", "en_US"),
        std::make_unique<orvalen::LocalCalendar>("Europe/Berlin", "de_DE"),
        std::make_unique<orvalen::LocalCalendar>("America/St_Johns", "en_CA"),
        std::make_unique<orvalen::LocalCalendar>("Pacific/Apia", "en_US")};
    return *calendars[choice % calendars.size()];
}

template <typename Read>
void expectFiniteOrRefused(Read read) {
    try {
        if (!std::isfinite(read())) {
            std::abort();
        }
    } catch (const orvalen::query::CLIError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const orvalen::LocalCalendar& calendar = calendarFor(data[0]);
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    expectFiniteOrRefused([&] { return orvalen::query::parseDateInput(value, "from", calendar).epoch; });
    expectFiniteOrRefused(
        [&] { return orvalen::query::parseSearchDateInput(value, "since", calendar).epoch; });
    for (const bool isEndOfDay : {false, true}) {
        expectFiniteOrRefused(
            [&] { return orvalen::query::parseSearchDateArgument(value, "to", isEndOfDay, calendar); });
    }
    return 0;
}

// BoundedSetting.h: the recorder's numeric settings with their valid ranges. A value outside its
// range would quietly stop the product (a hash threshold no frame passes, a time-out every request
// hits at once), so it is never used: one log line names the setting, the value and the default
// taken instead. A value that is missing, empty or not a number gives the default without a line, as
// the strict readers of OrvalenFoundation/EnvironmentValue.h always did. Any thread.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <cstdint>
#include <string_view>

namespace orvalen {

struct IntegerRange {
    std::int64_t min;
    std::int64_t max;
};

struct NumberRange {
    double min;
    double max;
};

// The value of `name` when it parses and lies within `range` (both ends included), else `fallback`.
// Logs "[Settings] <name>=<value> is outside <min>...<max> — using the default <fallback>" when
// the value parses but lies outside, once for each value in the process's life: the parts that read
// a setting read it whenever they are made (a capture for each display, at each rebuild).
std::int64_t boundedIntegerSetting(const Environment& environment, const char* name, std::int64_t fallback,
                                   IntegerRange range);

// The same for a floating-point setting; "inf" and "nan" parse and lie outside every range.
double boundedNumberSetting(const Environment& environment, const char* name, double fallback,
                            NumberRange range);

// Says that `name`=`value` has been reported as not taken (the settings file's loader names its
// line), so that reading it logs nothing more.
void noteSettingValueReported(std::string_view name, std::string_view value);

}  // namespace orvalen

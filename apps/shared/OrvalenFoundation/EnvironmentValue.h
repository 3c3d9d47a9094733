// EnvironmentValue.h: the strict readers of setting values. A setting that is missing, empty or not
// wholly of the required form gives its default; these functions say only whether the text is one.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalen {

// An optional "+" or "-" followed by decimal digits only, within the range of a 64-bit integer.
// No surrounding spaces, no fraction, no exponent.
std::optional<std::int64_t> parseInteger(std::string_view text);

// A whole floating-point number ("30", "-2.5", "1e3", "inf", "nan"); no surrounding spaces.
// Finite or not is the caller's question.
std::optional<double> parseDouble(std::string_view text);

// true only for exactly "true".
bool isExactlyTrue(std::string_view text);

// true for "true" in any letter case ("TRUE", "True"), and for "1"; "yes" and anything else is false.
bool isTrueIgnoringCase(std::string_view text);

// A switch that is on unless its value is empty, "0", "false" or "no" (letter case ignored).
bool isSwitchOn(std::string_view text);

// Convenience readers of a named variable with a default.
std::int64_t integerSetting(const Environment& environment, const char* name, std::int64_t fallback);
double doubleSetting(const Environment& environment, const char* name, double fallback);

}  // namespace orvalen

#include "EnvironmentValue.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace orvalen {

namespace {

std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) {
    size_t position = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        position = 1;
    }
    if (position == text.size()) {
        return std::nullopt;
    }
    // Accumulate as a negative number so that INT64_MIN fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = INT64_MIN;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMin) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
        std::isspace(static_cast<unsigned char>(text.back()))) {
        return std::nullopt;
    }
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) {
        return std::nullopt;
    }
    // Out-of-range values are still numbers (strtod gives ±inf or a subnormal); the caller decides.
    return value;
}

bool isExactlyTrue(std::string_view text) {
    return text == "true";
}

bool isTrueIgnoringCase(std::string_view text) {
    const std::string lower = lowercased(text);
    return lower == "true" || lower == "1";
}

bool isSwitchOn(std::string_view text) {
    const std::string lower = lowercased(text);
    return !(lower.empty() || lower == "0" || lower == "false" || lower == "no");
}

std::int64_t integerSetting(const Environment& environment, const char* name, std::int64_t fallback) {
    const auto text = environment.get(name);
    if (!text) {
        return fallback;
    }
    return parseInteger(*text).value_or(fallback);
}

double doubleSetting(const Environment& environment, const char* name, double fallback) {
    const auto text = environment.get(name);
    if (!text) {
        return fallback;
    }
    return parseDouble(*text).value_or(fallback);
}

}  // namespace orvalen

// PythonSetupVersion.cpp: PythonSetup::isVersion, the comparison behind the mlx version rule. The
// version comes from the environment's interpreter, so any text must give an answer.
#include "PythonSetup.h"

#include <OrvalenFoundation/Utf8.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvalen::setup {
namespace {

bool isNumeric(char32_t codePoint) {
    return u_getIntPropertyValue(static_cast<UChar32>(codePoint), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The part's leading run of numeric characters as a decimal number. Numeric covers more than the
// ASCII digits ("²", "٣", "Ⅻ"), but only a run of ASCII digits that fits reads as a number: any
// other run, and an empty one, gives 0.
std::int64_t leadingNumber(std::u32string_view part) {
    const auto runEnd = std::find_if_not(part.begin(), part.end(), isNumeric);
    std::int64_t number = 0;
    for (auto digit = part.begin(); digit != runEnd; ++digit) {
        if (*digit < U'0' || *digit > U'9') {
            return 0;
        }
        const std::int64_t value = *digit - U'0';
        if (number > (std::numeric_limits<std::int64_t>::max() - value) / 10) {
            return 0;
        }
        number = number * 10 + value;
    }
    return number;
}

// "0.31.2rc1" -> 0, 31, 2. Empty parts ("1..2", a trailing dot) are dropped.
std::vector<std::int64_t> components(std::string_view text) {
    const std::u32string codePoints = decodeUtf8(toValidUtf8(text)).value_or(U"");
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= codePoints.size()) {
        const std::size_t dot = std::min(codePoints.find(U'.', start), codePoints.size());
        if (dot > start) {
            numbers.push_back(leadingNumber(std::u32string_view(codePoints).substr(start, dot - start)));
        }
        start = dot + 1;
    }
    return numbers;
}

}  // namespace

bool PythonSetup::isVersion(std::string_view version, std::string_view minimum) {
    const auto have = components(version);
    const auto need = components(minimum);
    for (std::size_t i = 0; i < std::max(have.size(), need.size()); ++i) {
        const std::int64_t mine = i < have.size() ? have[i] : 0;
        const std::int64_t theirs = i < need.size() ? need[i] : 0;
        if (mine != theirs) {
            return mine > theirs;
        }
    }
    return true;
}

}  // namespace orvalen::setup

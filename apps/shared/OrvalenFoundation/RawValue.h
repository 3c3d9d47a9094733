// RawValue.h: enumerations whose cases each have a raw text (the form kept in files, settings and
// the database). Each such enumeration offers constexpr rawValue(Case) beside an array of all its
// cases; this finds a case back from its text. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace orvalen {

// The case of `allCases` whose rawValue is exactly `text` (letter case counts), or nullopt.
template <typename Case, std::size_t Count>
constexpr std::optional<Case> caseWithRawValue(const std::array<Case, Count>& allCases,
                                               std::string_view text) {
    for (const Case candidate : allCases) {
        if (rawValue(candidate) == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace orvalen

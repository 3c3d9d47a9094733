// RawValues.h: enumerations that a file or a caller names by text ("count_lstm_v2", "leaky_relu"):
// one table per enumeration lists each case with its raw text, and these two look-ups read it both
// ways. Texts match exactly and case-sensitively.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace gliner2::config {

template <typename Enum>
struct RawValue {
    Enum value;
    std::string_view text;
};

// The text of `value`, or an empty text when the table does not list it.
template <typename Enum, std::size_t count>
std::string_view rawTextOf(const RawValue<Enum> (&table)[count], Enum value) {
    for (const RawValue<Enum>& entry : table) {
        if (entry.value == value) {
            return entry.text;
        }
    }
    return {};
}

// The case whose text is `text`, or nullopt.
template <typename Enum, std::size_t count>
std::optional<Enum> valueOfRawText(const RawValue<Enum> (&table)[count], std::string_view text) {
    for (const RawValue<Enum>& entry : table) {
        if (entry.text == text) {
            return entry.value;
        }
    }
    return std::nullopt;
}

}  // namespace gliner2::config

// ProcStatLine.cpp: the fields after the command name, split at single blanks as the kernel writes
// them; nothing is allocated.
#include "ProcStatLine.h"

#include <charconv>

namespace orvalen::platform {

namespace {

// Field numbers of proc(5), counted from 1 at the process id.
constexpr int kStateField = 3;
constexpr int kUserTicksField = 14;
constexpr int kSystemTicksField = 15;
constexpr int kResidentPagesField = 24;

std::optional<std::uint64_t> unsignedDecimal(std::string_view field) {
    std::uint64_t value = 0;
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value);
    if (field.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<ProcStatFields> parseProcStatLine(std::string_view line) {
    const auto open = line.find(" (");
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2 ||
        !unsignedDecimal(line.substr(0, open))) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(close + 1);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) {
        rest.remove_suffix(1);
    }

    ProcStatFields fields;
    for (int number = kStateField; number <= kResidentPagesField; ++number) {
        if (rest.empty() || rest.front() != ' ') {
            return std::nullopt;
        }
        rest.remove_prefix(1);
        const std::string_view field = rest.substr(0, rest.find(' '));
        rest.remove_prefix(field.size());
        if (number == kStateField) {
            if (field.size() != 1) {
                return std::nullopt;
            }
            fields.state = field.front();
        } else if (number == kUserTicksField || number == kSystemTicksField ||
                   number == kResidentPagesField) {
            const std::optional<std::uint64_t> value = unsignedDecimal(field);
            if (!value) {
                return std::nullopt;
            }
            if (number == kUserTicksField) {
                fields.userTicks = *value;
            } else if (number == kSystemTicksField) {
                fields.systemTicks = *value;
            } else {
                fields.residentPages = *value;
            }
        }
    }
    return fields;
}

}  // namespace orvalen::platform

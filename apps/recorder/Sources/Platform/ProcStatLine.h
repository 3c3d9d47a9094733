// ProcStatLine.h: the fields the status figures need from one /proc/<pid>/stat line, whose format
// proc(5) describes: "pid (comm) state ppid ..." with the times and sizes as decimal fields after
// the command name. The command name is whatever the process calls itself (at most 15 bytes from
// the program, longer for kernel threads) and may hold blanks and parentheses, even ") ", so the
// fields are counted from the last ")" of the line. Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalen::platform {

struct ProcStatFields {
    char state = '?';                 // field 3: R, S, D, Z (exited, not yet reaped), X (dead), ...
    std::uint64_t userTicks = 0;      // field 14, utime, in clock ticks
    std::uint64_t systemTicks = 0;    // field 15, stime, in clock ticks
    std::uint64_t residentPages = 0;  // field 24, rss, in pages

    friend bool operator==(const ProcStatFields&, const ProcStatFields&) = default;
};

// nullopt for a line that is not one of these: no "(", no ")" after it, a field missing, or a
// field that is not a plain unsigned decimal number.
std::optional<ProcStatFields> parseProcStatLine(std::string_view line);

}  // namespace orvalen::platform

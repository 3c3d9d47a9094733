// ProcStatLineFuzzer.cpp: one /proc/<pid>/stat line as any bytes; a process names itself, so the
// command name between the parentheses may hold anything. Reading never fails, and a line it
// reads has a state character from after the command name.
#include <Platform/ProcStatLine.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto fields = orvalen::platform::parseProcStatLine(line)) {
        const std::size_t close = line.rfind(')');
        if (close == std::string_view::npos || line.find(fields->state, close) == std::string_view::npos) {
            std::abort();
        }
    }
    return 0;
}

// DesktopEntryFuzzer.cpp: an autostart entry already in ~/.config/autostart, as any bytes, asked
// whether the session would start it; and the same bytes as a program path the recorder writes an
// entry for. Neither may fail, and a written entry is one the session starts.
#include <Platform/DesktopEntry.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)orvalen::platform::isAutostartEntryActive(bytes);
    (void)orvalen::platform::execArgument(bytes);
    const auto entry = orvalen::platform::autostartEntry(std::filesystem::path("/") / std::string(bytes));
    if (entry && !orvalen::platform::isAutostartEntryActive(*entry)) {
        std::abort();
    }
    return 0;
}

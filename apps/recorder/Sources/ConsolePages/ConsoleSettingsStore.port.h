// ConsoleSettingsStore.port.h: the user's small settings that outlive a launch. The Trust Console keeps one
// text there, the onboarding outcome. Implemented by QSettingsConsoleSettingsStore (the user's settings
// file) and by an in-memory fake in tests. Main thread.
#pragma once

#include <optional>
#include <string>

namespace orvalen::console {

class ConsoleSettingsStore {
public:
    virtual ~ConsoleSettingsStore() = default;
    // The text stored under `key`; nullopt when nothing or something other than a text is stored
    // there, or the settings cannot be read.
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    // Never fail visibly: a value that cannot be stored is logged and the settings stay as they were.
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

}  // namespace orvalen::console

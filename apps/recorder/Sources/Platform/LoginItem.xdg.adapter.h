// LoginItem.xdg.adapter.h: start at login as an XDG autostart entry: the session starts every
// active entry in $XDG_CONFIG_HOME/autostart (~/.config/autostart when that variable is unset,
// empty or not an absolute path, as the base-directory rules say). The recorder's entry is
// "orvalen.desktop"; enabling writes it (atomically, so a session starting at that moment never
// reads half an entry), disabling removes it. Reads the environment afresh at every call.
#pragma once

#include <Status/LoginItem.port.h>

#include <OrvalenFoundation/Environment.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <filesystem>

namespace orvalen::platform {

class XdgAutostartLoginItem final : public status::LoginItem {
public:
    static constexpr const char* kEntryFileName = "orvalen.desktop";

    // `executable` is what the entry starts: the running recorder unless given. The environment
    // outlives the login item.
    explicit XdgAutostartLoginItem(std::filesystem::path executable = executablePath(),
                                   const Environment& environment = processEnvironment());

    // True when the entry exists and the session would start it (not hidden, not switched off).
    bool isEnabled() const override;
    // Writes the entry, replacing any earlier one, so it also points an old entry at this
    // executable. Throws LoginItemError when the path cannot go into an entry or the file cannot
    // be written.
    void enable() override;
    // Removes the entry; nothing to remove is no error. Throws LoginItemError when it stays.
    void disable() override;

    // Where the entry lives. Throws LoginItemError when no home folder is known.
    std::filesystem::path entryPath() const;

private:
    std::filesystem::path executable_;
    const Environment& environment_;
};

}  // namespace orvalen::platform

// DesktopEntry.h: the recorder's autostart and launcher entries in the Desktop Entry format
// (specifications.freedesktop.org/desktop-entry-spec), and the one question asked of an entry
// already there: would the session start it? Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::platform {

// One argument of an Exec key, written so that a launcher hands the program exactly `argument`:
// quoted when it holds a reserved character, "%" doubled, and the string escapes of the file
// format applied last. nullopt when no entry can carry it: invalid UTF-8, or a control character
// other than tab, line feed and carriage return.
std::optional<std::string> execArgument(std::string_view argument);

// The whole entry that starts `executable` at login, or nullopt when its path cannot be written
// (see execArgument) or is not absolute.
std::optional<std::string> autostartEntry(const std::filesystem::path& executable);

// The launcher's entry that starts `executable` from the desktop's menu or search (icon "orvalen"),
// or nullopt as above.
std::optional<std::string> launcherEntry(const std::filesystem::path& executable);

// False when the entry has no [Desktop Entry] group, or that group hides it ("Hidden=true") or
// switches it off the way GNOME's startup settings do ("X-GNOME-Autostart-enabled=false").
bool isAutostartEntryActive(std::string_view entryText);

}  // namespace orvalen::platform

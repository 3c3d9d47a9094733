// LauncherEntry.h: the recorder in the desktop's launcher (its application menu, its search), as
// the query tool is put on the PATH: every start writes <data>/applications/orvalen.desktop
// ($XDG_DATA_HOME, else ~/.local/share, as the base-directory rules say) for the running program,
// with the application's mark as the icon "orvalen" (<data>/icons/hicolor/64x64/apps/orvalen.png),
// and leaves both alone when they are already so. Each file is replaced atomically. Main thread.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <filesystem>
#include <string>

namespace orvalen::platform {

struct LauncherEntryOutcome {
    enum class Kind { installed, unchanged, failed };
    Kind kind = Kind::failed;
    std::filesystem::path entryPath;
    std::string reason;  // failed only
};

inline constexpr const char* kLauncherEntryFileName = "orvalen.desktop";

LauncherEntryOutcome installLauncherEntry(const std::filesystem::path& executable,
                                          const Environment& environment = processEnvironment());

}  // namespace orvalen::platform

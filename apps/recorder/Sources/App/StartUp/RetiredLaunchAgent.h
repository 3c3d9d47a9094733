// RetiredLaunchAgent.h: older installations started the capture as a user service of their own,
// "com.orvalen.capture", either as a systemd user unit or as an autostart entry. The recorder now
// starts itself (its login item is the autostart entry "orvalen.desktop", which this never
// touches), so at start-up a leftover of the old service is stopped and removed: the unit is
// disabled and stopped with `systemctl --user` and its file removed, and the old autostart entry is
// removed. Both live under the user's settings folder ($XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config).
//
// The systemctl program is the setting ORVALEN_SYSTEMCTL_PATH (default /usr/bin/systemctl); it runs
// through the managed environment's process runner, bounded by kSystemctlTimeout, since a session
// without a user service manager must not hold the start-up. Its exit status is not examined; a
// removal that fails is ignored.
#pragma once

#include <Setup/PythonSetup.h>

#include <OrvalenFoundation/Environment.h>

#include <asio.hpp>

#include <chrono>
#include <filesystem>

namespace orvalen::app {

struct RetiredLaunchAgent {
    static constexpr const char* kUnitName = "com.orvalen.capture.service";
    static constexpr const char* kAutostartEntryName = "com.orvalen.capture.desktop";
    static constexpr std::chrono::seconds kSystemctlTimeout{30};

    // <settings folder>/systemd/user/com.orvalen.capture.service and
    // <settings folder>/autostart/com.orvalen.capture.desktop. Throw HomeFolderError without a
    // home folder.
    static std::filesystem::path unitPath(const Environment& environment);
    static std::filesystem::path autostartEntryPath(const Environment& environment);

    // Does nothing (and logs nothing) when neither leftover exists or no home folder is known.
    static asio::awaitable<void> retire(ProcessRunContext context,
                                        const Environment& environment = processEnvironment());
};

}  // namespace orvalen::app

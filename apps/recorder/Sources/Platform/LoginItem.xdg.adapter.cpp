// LoginItem.xdg.adapter.cpp: see LoginItem.xdg.adapter.h.
#include "LoginItem.xdg.adapter.h"

#include "DesktopEntry.h"

#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/HomeFolder.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

namespace orvalen::platform {

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path executable, const Environment& environment)
    : executable_(std::move(executable)), environment_(environment) {}

std::filesystem::path XdgAutostartLoginItem::entryPath() const {
    try {
        return userConfigFolder(environment_) / "autostart" / kEntryFileName;
    } catch (const HomeFolderError& error) {
        throw status::LoginItemError(std::string("Cannot find the autostart folder: ") + error.what());
    }
}

bool XdgAutostartLoginItem::isEnabled() const {
    try {
        const std::optional<std::string> entry = readFileContents(entryPath());
        return entry && isAutostartEntryActive(*entry);
    } catch (const status::LoginItemError&) {
        return false;
    }
}

void XdgAutostartLoginItem::enable() {
    const std::optional<std::string> entry = autostartEntry(executable_);
    if (!entry) {
        throw status::LoginItemError("Cannot start " + executable_.string() +
                                     " at login: an autostart entry cannot hold that path");
    }
    const std::filesystem::path path = entryPath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw status::LoginItemError("Cannot create " + path.parent_path().string() + ": " + error.message());
    }
    try {
        writeFileAtomically(path, *entry);
    } catch (const AtomicWriteError& failure) {
        throw status::LoginItemError(std::string("Cannot write the autostart entry: ") + failure.what());
    }
}

void XdgAutostartLoginItem::disable() {
    const std::filesystem::path path = entryPath();
    // unlink, not std::filesystem::remove: a folder of that name is not ours to delete.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        const int code = errno;
        throw status::LoginItemError("Cannot remove " + path.string() + ": " +
                                     std::system_category().message(code));
    }
}

}  // namespace orvalen::platform

// BridgeTemporaryFolder.cpp: mkdir with mode 0700, checked with lstat so a link is never followed.
#include "BridgeTemporaryFolder.h"

#include <OrvalenFoundation/HomeFolder.h>

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::bridge {

std::filesystem::path bridgeTemporaryFolder(const Environment& environment) {
    return orvalenDataFolder(environment) / "tmp";
}

void preparePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) == 0) {
        return;  // new, and the umask can only have taken bits away from 0700
    }
    if (errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot inspect " + folder.string());
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                folder.string() + " is not a folder of this user");
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot make " + folder.string() + " private");
    }
}

}  // namespace orvalen::bridge

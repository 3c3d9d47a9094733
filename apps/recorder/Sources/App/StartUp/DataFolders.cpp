#include "DataFolders.h"

#include <system_error>

#include <sys/stat.h>

namespace orvalen::app {

void tightenFolderContents(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
            continue;  // chmod would follow a link to whatever it names
        }
        const bool opened = (info.st_mode & 077) != 0;
        if (opened) {
            ::chmod(path.c_str(), info.st_mode & 0700);
        }
        if (opened && S_ISDIR(info.st_mode)) {
            tightenFolderContents(path);
        }
    }
}

void tightenDataFolder(const std::filesystem::path& dataFolder) {
    struct stat info {};
    if (::stat(dataFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;  // none yet, or something that is no folder: nothing of ours to tighten
    }
    // chmod rather than a mode for the creation: the folder may exist already with wider bits.
    ::chmod(dataFolder.c_str(), 0700);
    tightenFolderContents(dataFolder);
}

void createDataFolders(const std::filesystem::path& dataFolder) {
    std::error_code ignored;
    std::filesystem::create_directories(dataFolder, ignored);
    tightenDataFolder(dataFolder);
    for (const char* subfolder : kDataSubfolders) {
        std::filesystem::create_directories(dataFolder / subfolder, ignored);
    }
}

}  // namespace orvalen::app

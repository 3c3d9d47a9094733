#include "DataFolders.h"

#include <system_error>

#include <sys/stat.h>

namespace orvalen::app {

void createDataFolders(const std::filesystem::path& dataFolder) {
    std::error_code ignored;
    std::filesystem::create_directories(dataFolder, ignored);
    // chmod rather than a mode for the creation: the folder may exist already with wider bits.
    ::chmod(dataFolder.c_str(), 0700);
    for (const char* subfolder : kDataSubfolders) {
        std::filesystem::create_directories(dataFolder / subfolder, ignored);
    }
}

}  // namespace orvalen::app

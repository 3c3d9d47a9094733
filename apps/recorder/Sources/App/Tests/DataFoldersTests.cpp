// DataFoldersTests.cpp: the data folder is private to the user, whether the recorder makes it or
// finds it, and each folder the recorder writes into is there afterwards.
#include <App/DataFolders.h>

#include <OrvalenTestSupport/FileMode.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;

using ::orvalen::testing::TemporaryHome;
using ::orvalen::testing::permissionBits;

struct FolderCase {
    const char* name;
    std::function<void(const TemporaryHome&)> before;
    std::vector<std::string> expectedFolders;  // subfolders that must be folders afterwards
    bool keepsEarlierLog = false;              // logs/recorder.log written before must still read "earlier"
};

TEST(DataFolders, TheDataFolderEndsPrivateWithEverySubfolderThatCanBeMade) {
    const std::vector<std::string> all = {"frames", "logs", "artifacts", "scripts"};
    const FolderCase cases[] = {
        {"nothing there yet", [](const TemporaryHome&) {}, all},
        {"an open folder from an older recorder is tightened, its files kept",
         [](const TemporaryHome& home) {
             home.writeFile(".orvalen/logs/recorder.log", "earlier\n");
             ::chmod(home.orvalenFolder().c_str(), 0755);
         },
         all, true},
        {"a file where a folder belongs does not stop the others",
         [](const TemporaryHome& home) { home.writeFile(".orvalen/frames", "not a folder"); },
         {"logs", "artifacts", "scripts"}},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        c.before(home);
        createDataFolders(home.orvalenFolder());
        EXPECT_EQ(permissionBits(home.orvalenFolder()), 0700u);
        for (const std::string& folder : c.expectedFolders) {
            EXPECT_TRUE(fs::is_directory(home.orvalenFolder() / folder)) << folder;
        }
        if (c.keepsEarlierLog) {
            EXPECT_EQ(TemporaryHome::readFile(home.orvalenFolder() / "logs" / "recorder.log"), "earlier\n");
        }
    }
}

}  // namespace
}  // namespace orvalen::app

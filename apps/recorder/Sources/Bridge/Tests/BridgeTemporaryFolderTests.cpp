// BridgeTemporaryFolderTests.cpp: the bridge's private temporary folder on a real file system, in a
// temporary home.
#include <Bridge/BridgeTemporaryFolder.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/FileMode.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <system_error>

#include <sys/stat.h>

namespace orvalen::bridge {
namespace {

using testing::MapEnvironment;
using testing::permissionBits;
using testing::TemporaryHome;

TEST(BridgeTemporaryFolder, LivesInTheDataFolder) {
    TemporaryHome home;
    EXPECT_EQ(bridgeTemporaryFolder(MapEnvironment({{"HOME", home.path().string()}})),
              home.orvalenFolder() / "tmp");
}

struct FolderCase {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> arrange;  // what is at the path before
    bool prepared;  // false: refused with std::system_error, the path left as it was
};

TEST(BridgeTemporaryFolder, IsMadePrivateOrRefused) {
    namespace fs = std::filesystem;
    const FolderCase cases[] = {
        {"missing, with its parent", [](const fs::path&) {}, true},
        {"a folder open to everyone",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all);
         },
         true},
        {"a sticky shared folder",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
         },
         true},
        {"already private",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::owner_all);
         },
         true},
        {"a plain file",
         [](const fs::path& folder) {
             fs::create_directories(folder.parent_path());
             std::ofstream(folder) << "not a folder";
         },
         false},
        {"a link to a shared folder",
         [](const fs::path& folder) {
             fs::create_directories(folder.parent_path() / "shared");
             fs::permissions(folder.parent_path() / "shared", fs::perms::all);
             fs::create_directory_symlink(folder.parent_path() / "shared", folder);
         },
         false},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        const auto folder = home.orvalenFolder() / "tmp";
        c.arrange(folder);
        if (c.prepared) {
            preparePrivateFolder(folder);
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
            EXPECT_EQ(permissionBits(folder), 0700);
        } else {
            const auto before = permissionBits(folder);
            EXPECT_THROW(preparePrivateFolder(folder), std::system_error);
            EXPECT_EQ(permissionBits(folder), before);
        }
    }
}

}  // namespace
}  // namespace orvalen::bridge

// BridgeSocketPathTests.cpp: where the bridge socket goes, with real folders in a temporary home.
#include <Bridge/BridgeSocketPath.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvalen::bridge {
namespace {

namespace fs = std::filesystem;
using testing::MapEnvironment;
using testing::TemporaryHome;

enum class Expected { runtimeFolder, dataFolder, override };

struct SocketPlaceCase {
    const char* name;
    // Makes what XDG_RUNTIME_DIR names in the home folder and returns the variable's value.
    std::function<std::optional<std::string>(const fs::path& home)> runtime;
    std::optional<std::string> override;
    Expected expected;
};

fs::path folderWithMode(const fs::path& folder, fs::perms mode) {
    fs::create_directories(folder);
    fs::permissions(folder, mode);
    return folder;
}

TEST(BridgeSocketPath, DefaultsToAFolderOnlyThisUserCanWrite) {
    const std::string longName(120, 'r');
    const SocketPlaceCase cases[] = {
        {"a private runtime folder",
         [](const fs::path& home) { return folderWithMode(home / "run", fs::perms::owner_all).string(); },
         std::nullopt, Expected::runtimeFolder},
        {"no runtime folder", [](const fs::path&) { return std::nullopt; }, std::nullopt,
         Expected::dataFolder},
        {"an empty variable", [](const fs::path&) { return std::string(); }, std::nullopt,
         Expected::dataFolder},
        {"a runtime folder others may enter but not write",
         [](const fs::path& home) {
             return folderWithMode(home / "run",
                                   fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec)
                 .string();
         },
         std::nullopt, Expected::runtimeFolder},
        {"a runtime folder its group may write",
         [](const fs::path& home) {
             return folderWithMode(home / "run", fs::perms::owner_all | fs::perms::group_all).string();
         },
         std::nullopt, Expected::dataFolder},
        {"a shared sticky folder like /tmp",
         [](const fs::path& home) {
             return folderWithMode(home / "run", fs::perms::all | fs::perms::sticky_bit).string();
         },
         std::nullopt, Expected::dataFolder},
        {"a link to a shared folder",
         [](const fs::path& home) {
             folderWithMode(home / "shared", fs::perms::all | fs::perms::sticky_bit);
             fs::create_directory_symlink(home / "shared", home / "run");
             return (home / "run").string();
         },
         std::nullopt, Expected::dataFolder},
        {"a relative path", [](const fs::path&) { return std::string("run"); }, std::nullopt,
         Expected::dataFolder},
        {"a missing folder", [](const fs::path& home) { return (home / "gone").string(); }, std::nullopt,
         Expected::dataFolder},
        {"a runtime folder too deep for a socket address",
         [&longName](const fs::path& home) {
             return folderWithMode(home / longName, fs::perms::owner_all).string();
         },
         std::nullopt, Expected::dataFolder},
        {"the variable wins, as given",
         [](const fs::path& home) { return folderWithMode(home / "run", fs::perms::owner_all).string(); },
         std::string("/tmp/chosen-vlm.sock"), Expected::override},
    };
    for (const SocketPlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        const std::optional<std::string> runtime = c.runtime(home.path());
        const MapEnvironment environment({{"HOME", home.path().string()},
                                          {"XDG_RUNTIME_DIR", runtime},
                                          {"ORVALEN_MLX_RECORDER_SOCKET", c.override}});
        const std::string path = bridgeSocketPath(environment);
        switch (c.expected) {
            case Expected::runtimeFolder:
                EXPECT_EQ(path, (fs::path(*runtime) / "orvalen-recorder-vlm.sock").string());
                break;
            case Expected::dataFolder:
                EXPECT_EQ(path, (home.orvalenFolder() / "orvalen-recorder-vlm.sock").string());
                break;
            case Expected::override:
                EXPECT_EQ(path, *c.override);
                break;
        }
        EXPECT_NE(path, "/tmp/orvalen-recorder-vlm.sock");
    }
}

TEST(BridgeSocketPath, SaysWhenAPathDoesNotFitASocketAddress) {
    const std::string longest = "/" + std::string(maxSocketPathLength() - 1, 'x');
    EXPECT_EQ(socketPathProblem(longest), std::nullopt);
    EXPECT_EQ(socketPathProblem("/run/user/1000/orvalen-recorder-vlm.sock"), std::nullopt);
    const auto tooLong = socketPathProblem(longest + "x");
    ASSERT_TRUE(tooLong);
    EXPECT_NE(tooLong->find("too long"), std::string::npos);
    EXPECT_NE(tooLong->find(std::to_string(maxSocketPathLength() + 1) + " bytes"), std::string::npos);
    EXPECT_NE(tooLong->find(longest), std::string::npos);  // the path itself is named
    EXPECT_TRUE(socketPathProblem(""));
}

}  // namespace
}  // namespace orvalen::bridge

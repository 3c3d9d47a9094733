// DataFoldersTests.cpp: the data folder is private to the user, whether the recorder makes it or
// finds it, and each folder the recorder writes into is there afterwards.
#include <App/StartUp/DataFolders.h>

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

using ::orvalen::testing::permissionBits;
using ::orvalen::testing::TemporaryHome;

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

// An older recorder left the database, frames and logs readable by everyone inside folders anyone
// could enter; only the data folder itself was private.
TEST(DataFolders, WhatAnOlderRecorderLeftOpenIsTightened) {
    TemporaryHome home;
    const fs::path data = home.orvalenFolder();
    const auto database = home.writeFile(".orvalen/orvalen.db", "db");
    const auto frame = home.writeFile(".orvalen/frames/2026-03-01/1.jpg", "jpeg");
    const auto log = home.writeFile(".orvalen/logs/recorder.log", "log\n");
    const auto program = home.writeFile(".orvalen/bin/orvalen-query", "#!/bin/sh\n");
    const auto shared = home.writeFile("shared.txt", "not ours to change");
    fs::create_symlink(shared, data / "link");
    for (const fs::path& file : {database, frame, log}) {
        ::chmod(file.c_str(), 0644);
    }
    ::chmod(program.c_str(), 0755);
    ::chmod(shared.c_str(), 0644);
    for (const fs::path& folder :
         {data / "frames" / "2026-03-01", data / "frames", data / "logs", data / "bin"}) {
        ::chmod(folder.c_str(), 0755);
    }
    ::chmod(data.c_str(), 0700);  // as the older recorder kept it

    createDataFolders(data);
    for (const fs::path& file : {database, frame, log}) {
        EXPECT_EQ(permissionBits(file), 0600u) << file;
    }
    EXPECT_EQ(permissionBits(program), 0700u) << "a program stays runnable";
    for (const fs::path& folder :
         {data / "frames" / "2026-03-01", data / "frames", data / "logs", data / "bin"}) {
        EXPECT_EQ(permissionBits(folder), 0700u) << folder;
    }
    EXPECT_EQ(permissionBits(shared), 0644u) << "a link is not followed";
    EXPECT_EQ(TemporaryHome::readFile(frame), "jpeg");
}

}  // namespace
}  // namespace orvalen::app

// ScreenCastRestoreTokenTests.cpp: the kept restore token: owner-only, replaced whole, and never a
// token the portal cannot have given; and the display ids screen cast streams get.
#include <Platform/DisplayIdentity.h>
#include <CaptureWayland/ScreenCastRestoreToken.h>

#include <OrvalenTestSupport/FileMode.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;

TEST(ScreenCastRestoreToken, EachTokenReplacesTheLastOwnerOnly) {
    TemporaryHome home;
    const ScreenCastRestoreToken token = ScreenCastRestoreToken::inDataFolder(home.orvalenFolder());
    EXPECT_FALSE(token.load()) << "none before the first grant";

    // Whatever the umask, the file is the user's alone; the folder is made when missing.
    const mode_t previous = ::umask(0);
    EXPECT_TRUE(token.store("2a0b8c1e-first"));
    ::umask(previous);
    EXPECT_EQ(token.file(), home.orvalenFolder() / "screencast-restore-token");
    EXPECT_EQ(testing::permissionBits(token.file()), 0600U);
    EXPECT_EQ(token.load(), "2a0b8c1e-first");

    EXPECT_TRUE(token.store("5f6e7d-second"));
    EXPECT_EQ(token.load(), "5f6e7d-second");
    EXPECT_EQ(testing::permissionBits(token.file()), 0600U);
    EXPECT_EQ(std::distance(fs::directory_iterator(home.orvalenFolder()), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";

    token.forget();
    EXPECT_FALSE(fs::exists(token.file()));
    EXPECT_FALSE(token.load());
    token.forget();  // nothing to forget is no error
}

TEST(ScreenCastRestoreToken, WhatNoPortalGivesIsNeitherKeptNorRead) {
    TemporaryHome home;
    const ScreenCastRestoreToken token = ScreenCastRestoreToken::inDataFolder(home.orvalenFolder());
    EXPECT_TRUE(token.store("kept"));
    for (const std::string& bad :
         {std::string(), std::string("two\nlines"), std::string(5000, 'a'), std::string("nul\0byte", 8)}) {
        EXPECT_FALSE(token.store(bad));
        EXPECT_EQ(token.load(), "kept") << "a refused token leaves the kept one";
    }
    // A file changed by hand to something no portal gives is no token.
    for (const std::string& bad : {std::string(), std::string("line\n"), std::string(5000, 'b')}) {
        std::ofstream(token.file(), std::ios::binary | std::ios::trunc) << bad;
        EXPECT_FALSE(token.load());
    }
}

// A FIFO in the token's place (or a link to one) must not hold the reading thread until some other
// process writes to it: the recorder reads the token under the screen cast's lock at start-up.
TEST(ScreenCastRestoreToken, WhatIsNoRegularFileIsNoTokenAndNeverWaitedFor) {
    TemporaryHome home;
    const ScreenCastRestoreToken token = ScreenCastRestoreToken::inDataFolder(home.orvalenFolder());
    fs::create_directories(home.orvalenFolder());
    const fs::path fifo = home.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto loadsAtOnce = [&](const std::string& what, const fs::path& fifoNow) {
        auto loaded = std::async(std::launch::async, [&] { return token.load(); });
        if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "reading " << what << " in the token's place did not return";
            // Opening the writing end lets a blocked reader go on, so the test can end.
            const int writer = ::open(fifoNow.c_str(), O_WRONLY | O_NONBLOCK);
            ::close(writer);
        }
        EXPECT_FALSE(loaded.get()) << what;
    };
    fs::rename(fifo, token.file());
    loadsAtOnce("a FIFO", token.file());
    fs::rename(token.file(), fifo);
    fs::create_symlink(fifo, token.file());
    loadsAtOnce("a link to a FIFO", fifo);
    fs::remove(token.file());
    fs::create_symlink("/dev/null", token.file());
    loadsAtOnce("a link to a device", fifo);

    // A new grant replaces what is in the way, and a link to a regular file still reads.
    EXPECT_TRUE(token.store("after-the-fifo"));
    EXPECT_EQ(token.load(), "after-the-fifo");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(token.file())));
    const fs::path elsewhere = home.path() / "kept-token";
    fs::rename(token.file(), elsewhere);
    fs::create_symlink(elsewhere, token.file());
    EXPECT_EQ(token.load(), "after-the-fifo");
}

TEST(DisplayIdentity, AStreamIsKnownByItsConnectorElseThePortalsIdElseByWhereItIs) {
    // Two monitors of the same size that the portal places both at 0,0 still differ by connector,
    // and a connector's key is the one X11 gives the same monitor.
    EXPECT_EQ(screenCastStreamKey(std::string("HEADLESS-1"), std::string("7"), 0, 0, 1920, 1080),
              "HEADLESS-1");
    EXPECT_NE(displayIdForKey(screenCastStreamKey(std::string("DP-1"), std::nullopt, 0, 0, 1920, 1080)),
              displayIdForKey(screenCastStreamKey(std::string("DP-2"), std::nullopt, 0, 0, 1920, 1080)));
    EXPECT_EQ(screenCastStreamKey(std::nullopt, std::string("7"), 0, 0, 1920, 1080), "portal:7");
    EXPECT_EQ(screenCastStreamKey(std::string(), std::string("7"), 0, 0, 1920, 1080), "portal:7");
    EXPECT_EQ(screenCastStreamKey(std::nullopt, std::nullopt, 1920, 0, 2560, 1440),
              "portal:1920,0:2560x1440");
    EXPECT_EQ(screenCastStreamKey(std::nullopt, std::string(), 0, 0, 800, 600), "portal:0,0:800x600");
    // The same key gives the same id in every run; X11 monitors keep the ids they had.
    EXPECT_EQ(displayIdForKey("portal:0,0:1920x1080"), displayIdForKey("portal:0,0:1920x1080"));
    EXPECT_NE(displayIdForKey("portal:0,0:1920x1080"), displayIdForKey("portal:1920,0:1920x1080"));
    EXPECT_EQ(displayIdForKey(""), 2166136261U);
    EXPECT_EQ(displayIdForKey("a"), 0xe40c292cU);
}

}  // namespace
}  // namespace orvalen::platform

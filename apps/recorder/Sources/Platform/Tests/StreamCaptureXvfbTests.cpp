// StreamCaptureXvfbTests.cpp: one display captured for real: an Xvfb server, the X11 capture layer,
// a migrated SQLite database and real JPEG files. Time moves by hand; the screen changes because
// the test paints the root window between ticks.
#include <Capture/StreamCapture.h>
#include <Platform/ScreenCapture.xcb.adapter.h>
#include <Store/FrameStore.sqlite.adapter.h>
#include <Store/MigrationRunner.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/DesktopXClient.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <iterator>
#include <set>

namespace orvalen::platform {
namespace {

using namespace std::chrono_literals;
using namespace capture;
using orvalen::testing::ManualMainActor;
using orvalen::testing::ManualTaskClock;
using orvalen::testing::ScopedLogCapture;

// Paints the whole root window: a background colour and a few bars, so frames differ in structure
// and not only in brightness (the hash ignores a uniform change). Vertical bars or horizontal ones.
void paintBars(testing::DesktopXClient& desktop, bool vertical) {
    const auto [widthPx, heightPx] = desktop.screenSizePx();
    desktop.fill(0, 0, widthPx, heightPx, 0x101010);
    for (int i = 0; i < 4; ++i) {
        const int offset = i * 2 * (vertical ? widthPx : heightPx) / 8;
        if (vertical) {
            desktop.fill(offset, 0, widthPx / 8, heightPx, 0xf0f0f0);
        } else {
            desktop.fill(0, offset, widthPx, heightPx / 8, 0xf0f0f0);
        }
    }
}

std::pair<int, int> jpegSize(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    tjhandle decoder = tjInitDecompress();
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    const int result =
        tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &width, &height, &subsampling, &colourspace);
    tjDestroy(decoder);
    return result == 0 ? std::pair{width, height} : std::pair{-1, -1};
}

TEST(StreamCaptureXvfbSlow, KeepsChangedScreensSkipsUnchangedOnesAndPauses) {
    testing::TemporaryHome home;
    testing::XvfbServer server("1280x720x24");
    testing::DesktopXClient desktop(server.display());
    paintBars(desktop, true);

    const std::string database = (home.orvalenFolder() / "orvalen.db").string();
    store::MigrationRunner::run(database, store::MigrationRunner::resolveMigrationsDir().value());
    store::SQLiteFrameStore frames(database);
    XcbScreenCapture screen(server.display());
    const std::vector<DisplayInfo> displays = screen.listDisplays();
    ASSERT_FALSE(displays.empty());

    asio::io_context context;
    ManualTaskClock clock;
    ManualMainActor mainActor;
    ScopedLogCapture logs;
    Backpressure gate(frames, 500, 100, context.get_executor(), clock, mainActor);
    const auto settle = [&] {
        for (int round = 0; round < 3; ++round) {
            context.restart();
            context.poll();
            mainActor.runPending();
        }
    };
    const auto tick = [&](Clock::Duration step = 1s) {
        clock.advance(step);
        settle();
    };
    StreamCapture capture(displays[0],
                          StreamCaptureParts{screen, frames, gate, clock, mainActor, context.get_executor(),
                                             StreamCapture::defaultFramesFolder()},
                          StreamCaptureSettings{});
    settle();
    EXPECT_EQ(frames.totalFrameCount(), 1) << "the first frame is kept";
    tick();
    EXPECT_EQ(frames.totalFrameCount(), 1) << "the same screen is skipped";
    paintBars(desktop, false);
    tick();
    EXPECT_EQ(frames.totalFrameCount(), 2) << "a changed screen is kept";

    capture.pause(PauseReason::screenLock);
    paintBars(desktop, true);
    tick(5s);
    EXPECT_EQ(frames.totalFrameCount(), 2) << "nothing while locked";
    capture.resume(PauseReason::screenLock);
    settle();
    EXPECT_EQ(frames.totalFrameCount(), 3) << "the screen changed while locked: kept at once after";
    capture.stop();

    // Rows and files agree: each row's file exists at half the monitor's size, and nothing else lies
    // in the frames folder.
    const std::vector<store::DbFrame> rows = frames.claimFrames(10);
    ASSERT_EQ(rows.size(), 3U);
    std::set<std::string> rowFiles;
    for (const store::DbFrame& row : rows) {
        SCOPED_TRACE(row.imagePath);
        rowFiles.insert(row.imagePath);
        EXPECT_EQ(row.displayId, std::to_string(displays[0].id));
        EXPECT_EQ(row.width, 640);
        EXPECT_EQ(row.height, 360);
        EXPECT_EQ(jpegSize(row.imagePath), (std::pair{640, 360}));
        EXPECT_TRUE(row.imagePath.starts_with((home.orvalenFolder() / "frames").string()));
    }
    EXPECT_NE(rows[0].phash, rows[1].phash);
    EXPECT_EQ(rows[0].phash, rows[2].phash) << "the same bars give the same hash";
    std::set<std::string> filesOnDisk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.orvalenFolder() / "frames")) {
        if (entry.is_regular_file()) {
            filesOnDisk.insert(entry.path().string());
        }
    }
    EXPECT_EQ(filesOnDisk, rowFiles);
    EXPECT_TRUE(logs.contains("[StreamCapture] Started \u2014 display " + std::to_string(displays[0].id) +
                              ", 640x360"));
    frames.close();
}

}  // namespace
}  // namespace orvalen::platform

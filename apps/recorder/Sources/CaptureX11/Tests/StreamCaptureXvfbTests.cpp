// StreamCaptureXvfbTests.cpp: one display captured for real: an Xvfb server, the X11 capture layer,
// a migrated SQLite database and real JPEG files. Time moves by hand; the screen changes because
// the test paints the root window between ticks: bars, or a desktop with a panel clock and a
// terminal whose text changes.
#include <Capture/StreamCapture.h>
#include <CaptureX11/ScreenCapture.xcb.adapter.h>
#include <Store/FrameStore.sqlite.adapter.h>
#include <Store/MigrationRunner.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/RoomyDisk.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/DesktopPicture.h>
#include <RecorderTestSupport/DesktopXClient.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <iterator>
#include <optional>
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

// One display of a private Xvfb captured into a migrated database of a temporary home, with time
// moved by hand: each tick() is the stream's next grab a second later.
class StreamCaptureXvfbSlow : public ::testing::Test {
protected:
    void startServer(const std::string& screenSize) {
        server.emplace(screenSize + "x24");
        desktop.emplace(server->display());
    }
    // Captures the server's first display; its first frame is taken at once.
    void startCapture() {
        store::MigrationRunner::run(database(), store::MigrationRunner::resolveMigrationsDir().value());
        frames.emplace(database());
        screen.emplace(server->display());
        displays = screen->listDisplays();
        ASSERT_FALSE(displays.empty());
        gate.emplace(*frames, 500, 100, context.get_executor(), clock, mainActor);
        diskRoom.emplace(StreamCapture::defaultFramesFolder(), testing::roomyDiskRoom, context.get_executor(),
                         clock, mainActor);
        capture.emplace(displays[0],
                        StreamCaptureParts{*screen, *frames, *gate, *diskRoom, clock, mainActor,
                                           context.get_executor(), StreamCapture::defaultFramesFolder()},
                        StreamCaptureSettings{});
        settle();
    }
    void TearDown() override {
        capture.reset();
        if (frames) {
            frames->close();
        }
    }
    std::string database() const { return (home.orvalenFolder() / "orvalen.db").string(); }
    void settle() {
        for (int round = 0; round < 3; ++round) {
            context.restart();
            context.poll();
            mainActor.runPending();
        }
    }
    void tick(Clock::Duration step = 1s) {
        clock.advance(step);
        settle();
    }

    testing::TemporaryHome home;
    std::optional<testing::XvfbServer> server;
    std::optional<testing::DesktopXClient> desktop;
    std::optional<store::SQLiteFrameStore> frames;
    std::optional<XcbScreenCapture> screen;
    std::vector<DisplayInfo> displays;
    asio::io_context context;
    ManualTaskClock clock;
    ManualMainActor mainActor;
    ScopedLogCapture logs;
    std::optional<Backpressure> gate;
    std::optional<DiskRoomGate> diskRoom;
    std::optional<StreamCapture> capture;
};

TEST_F(StreamCaptureXvfbSlow, KeepsChangedScreensSkipsUnchangedOnesAndPauses) {
    startServer("1280x720");
    paintBars(*desktop, true);
    startCapture();
    EXPECT_EQ(frames->totalFrameCount(), 1) << "the first frame is kept";
    tick();
    EXPECT_EQ(frames->totalFrameCount(), 1) << "the same screen is skipped";
    paintBars(*desktop, false);
    tick();
    EXPECT_EQ(frames->totalFrameCount(), 2) << "a changed screen is kept";

    capture->pause(PauseReason::screenLock);
    paintBars(*desktop, true);
    tick(5s);
    EXPECT_EQ(frames->totalFrameCount(), 2) << "nothing while locked";
    capture->resume(PauseReason::screenLock);
    settle();
    EXPECT_EQ(frames->totalFrameCount(), 3) << "the screen changed while locked: kept at once after";
    capture->stop();

    // Rows and files agree: each row's file exists at half the monitor's size, and nothing else lies
    // in the frames folder.
    const std::vector<store::DbFrame> rows = frames->claimFrames(10);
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
}

// As a person works in a terminal of about a quarter of the screen, dark and then light: each new
// listing is kept (the hash alone, barely moved by it, kept none), and the panel's seconds clock
// and the blinking cursor between them are not.
TEST_F(StreamCaptureXvfbSlow, TextThatChangesInAWindowIsKeptOnDarkAndLightThemesButAClockAndACursorAreNot) {
    using testing::TerminalWindow;
    constexpr int kStart = 12 * 3600 + 34 * 60 + 56;
    int listing = 0;
    bool cursorShows = true;
    int second = 0;
    testing::TerminalTheme theme = testing::kDarkTerminal;
    const auto paint = [&] {
        TerminalWindow window{200, 150, 120, 35, theme, testing::listingLines(listing, 24), std::pair{2, 24}};
        window.lines.emplace_back("$ ");
        if (!cursorShows) {
            window.cursor.reset();
        }
        testing::DesktopPicture picture(1920, 1080, {0x33, 0x66, 0x99});
        picture.panel({0x22, 0x22, 0x22}, "Thu 24 Dec 2026", testing::clockText(kStart + second));
        desktop->paint(picture.terminal(window).pixels());
    };
    startServer("1920x1080");
    paint();
    startCapture();
    ASSERT_EQ(frames->totalFrameCount(), 1);
    for (int change = 1; change <= 6; ++change) {
        for (int quiet = 0; quiet < 3; ++quiet) {  // the clock ticks, the cursor blinks
            ++second;
            cursorShows = !cursorShows;
            paint();
            tick();
        }
        const std::int64_t before = frames->totalFrameCount();
        ++second;
        listing = change;
        theme = change <= 3 ? testing::kDarkTerminal : testing::kLightTerminal;
        paint();
        tick();
        EXPECT_EQ(frames->totalFrameCount(), before + 1) << "listing " << listing << " was not kept";
    }
    EXPECT_EQ(frames->totalFrameCount(), 7) << "the clock or the cursor was kept";
}

}  // namespace
}  // namespace orvalen::platform

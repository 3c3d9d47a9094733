// StreamCaptureXvfbTests.cpp: one display captured for real: an Xvfb server, the X11 capture layer,
// a migrated SQLite database and real JPEG files. Time moves by hand; the screen changes because
// the test paints the root window between ticks.
#include <Capture/StreamCapture.h>
#include <Platform/ScreenCapture.xcb.adapter.h>
#include <Store/FrameStore.sqlite.adapter.h>
#include <Store/MigrationRunner.h>

#include <Foundation/Log.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <fstream>
#include <iterator>
#include <set>

namespace orvalen::platform {
namespace {

using namespace std::chrono_literals;
using namespace capture;

// Paints the whole root window: a background colour and a few bars, so frames differ in structure
// and not only in brightness (the hash ignores a uniform change).
class Painter {
public:
    explicit Painter(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
    }
    ~Painter() { xcb_disconnect(connection_); }

    // Vertical bars (`vertical`) or horizontal ones, over a dark background.
    void paintBars(bool vertical) {
        fill(0, 0, screen_->width_in_pixels, screen_->height_in_pixels, 0x101010);
        for (int i = 0; i < 4; ++i) {
            const int offset = i * 2 * (vertical ? screen_->width_in_pixels : screen_->height_in_pixels) / 8;
            if (vertical) {
                fill(offset, 0, screen_->width_in_pixels / 8, screen_->height_in_pixels, 0xf0f0f0);
            } else {
                fill(0, offset, screen_->width_in_pixels, screen_->height_in_pixels / 8, 0xf0f0f0);
            }
        }
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    void fill(int x, int y, int width, int height, std::uint32_t rgb) {
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t rectangle = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                           static_cast<std::uint16_t>(width),
                                           static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(connection_, screen_->root, gc_, 1, &rectangle);
    }
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_gcontext_t gc_;
};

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
    Painter painter(server.display());
    painter.paintBars(true);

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
    painter.paintBars(false);
    tick();
    EXPECT_EQ(frames.totalFrameCount(), 2) << "a changed screen is kept";

    capture.pause(PauseReason::screenLock);
    painter.paintBars(true);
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

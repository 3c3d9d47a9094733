// StreamCaptureTests.cpp: the capture's per-frame decisions through a fake screen and a hand-moved
// clock: de-duplication against the last stored frame, large changes kept at once and small ones
// when the screen settles, the churn window and the throttle, the files and rows it writes, pause
// reasons, failed writes and stream errors. The real X11 path is covered
// by StreamCaptureXvfbTests in Platform/.
#include <Capture/StreamCapture.h>

#include "FakeFrameStore.h"

#include <OrvalenFoundation/IsoTime.h>

#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/DesktopPicture.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <numbers>

namespace orvalen::capture {
namespace {

using namespace std::chrono_literals;
using orvalen::testing::ManualMainActor;
using orvalen::testing::ManualTaskClock;
using orvalen::testing::ScopedLogCapture;
using testing::clockText;
using testing::Colour;
using testing::DesktopPicture;
using testing::kDarkTerminal;
using testing::kLightTerminal;
using testing::kTerminalFont;
using testing::listingLines;
using testing::ScopedEnvironmentVariable;
using testing::TemporaryHome;
using testing::TerminalWindow;

// A 32 x 32 grey frame whose perceptual hash is exactly `pattern` (32 bits set, bit 0 among them):
// mid-grey plus, for every low frequency, its cosine basis with a positive weight where the pattern
// has a 1 and a negative one where it has a 0. The weights are faint: two patterns a distance d
// apart differ by at most 0.4 d + 1 grey levels in any pixel, so up to a distance of 18 (a large
// change) only the hash tells such frames apart, not their cells, which stay below the noise level:
// frames that alternate every second leave no cell busy.
BgraImage frameWithHash(std::uint64_t pattern) {
    std::array<double, 1024> grey;
    grey.fill(128.0);
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            if (u == 0 && v == 0) {
                continue;
            }
            const double weight = ((pattern >> (v * 8 + u)) & 1U) != 0 ? 0.2 : -0.2;
            for (int r = 0; r < 32; ++r) {
                for (int n = 0; n < 32; ++n) {
                    grey[static_cast<std::size_t>(r * 32 + n)] +=
                        weight * std::cos(std::numbers::pi * u * (2 * n + 1) / 64.0) *
                        std::cos(std::numbers::pi * v * (2 * r + 1) / 64.0);
                }
            }
        }
    }
    BgraImage image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 255)};
    for (std::size_t i = 0; i < grey.size(); ++i) {
        std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(i * 4), 3,
                    static_cast<std::uint8_t>(std::lround(grey[i])));
    }
    return image;
}

constexpr std::uint64_t kBase = 0x00000000FFFFFFFFULL;
// The base pattern with `pairs` set bits moved into the clear half: distance 2 x pairs from kBase.
std::uint64_t movedBits(int pairs, int offset = 0) {
    std::uint64_t pattern = kBase;
    for (int i = 0; i < pairs; ++i) {
        pattern &= ~(std::uint64_t{1} << (1 + offset + i));
        pattern |= std::uint64_t{1} << (32 + offset + i);
    }
    return pattern;
}

// A change of the hash far enough to be a large one at the default threshold (distance 18 > 16).
std::uint64_t largeChange(int offset = 0) {
    return movedBits(9, offset);
}

// The settings with small changes kept at once, for the tests of what counts as a change at all.
StreamCaptureSettings keptAtOnce(StreamCaptureSettings settings = {}) {
    settings.smallChangeSettleSeconds = 0;
    settings.smallChangeSpacingSeconds = 0;
    return settings;
}

class FakeScreen final : public ScreenCapture {
public:
    std::vector<DisplayInfo> listDisplays() override { return {display}; }
    std::optional<BgraImage> grab(DisplayId id) override {
        ++grabs;
        if (failure) {
            throw CaptureError(*failure);
        }
        if (id != display.id || (!showing && !picture)) {
            return std::nullopt;
        }
        BgraImage frame = picture ? *picture : frameWithHash(*showing);
        if (onlyChanges && lastGiven && lastGiven->pixels == frame.pixels) {
            return std::nullopt;  // as the Wayland stream: no frame while the screen is unchanged
        }
        lastGiven = frame;
        return frame;
    }
    DisplayInfo display{305419896, "DP-1", 0, 0, 64, 64};
    std::optional<std::uint64_t> showing = kBase;
    std::optional<BgraImage> picture;  // shown instead of `showing` when set
    std::optional<std::string> failure;
    bool onlyChanges = false;
    std::optional<BgraImage> lastGiven;
    int grabs = 0;
};

class StreamCaptureTest : public ::testing::Test {
protected:
    StreamCaptureTest() : gate(store, 1'000'000, 0, context.get_executor(), clock, mainActor) {}

    void start(StreamCaptureSettings settings = {}) {
        capture = std::make_unique<StreamCapture>(
            screen.display,
            StreamCaptureParts{screen, store, gate, diskRoom, clock, mainActor, context.get_executor(),
                               home.orvalenFolder() / "frames"},
            settings);
        settle();  // the first grab happens at once
    }
    // Lets the stream's timer and the main actor run what is due now.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            context.restart();
            context.poll();
            mainActor.runPending();
        }
    }
    // Shows `pattern` and moves time to the stream's next tick, `step` (>= 1 s) after the last one.
    void tick(std::uint64_t pattern, Clock::Duration step = 1s) {
        screen.showing = pattern;
        clock.advance(step);
        settle();
    }
    // Shows `picture` and moves time to the stream's next tick, a second after the last one.
    void tick(const DesktopPicture& picture) {
        screen.picture = picture.halvedFrame();
        clock.advance(1s);
        settle();
    }
    std::size_t stored() const { return store.inserted.size(); }
    // Where the next tick's frame, if kept, is written.
    std::filesystem::path nextFramePath() const {
        const Clock::TimePoint next = clock.now() + 1s;
        return std::filesystem::path(store.inserted.back().imagePath).parent_path() /
               (std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(next.time_since_epoch()).count()) +
                "_305419896.jpg");
    }
    std::size_t frameFiles() const {
        std::size_t files = 0;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(home.orvalenFolder() / "frames")) {
            files += entry.is_regular_file() ? 1 : 0;
        }
        return files;
    }

    TemporaryHome home;
    asio::io_context context;
    ManualTaskClock clock;
    ManualMainActor mainActor;
    FakeFrameStore store;
    FakeScreen screen;
    ScopedLogCapture logs;
    Backpressure gate;
    // The disk of the frames: roomy until a test fills it.
    std::int64_t freeOnDisk = std::int64_t{1} << 40;
    DiskRoomGate diskRoom{
        home.orvalenFolder() / "frames",
        [this](const std::filesystem::path&) {
            return std::optional(DiskRoom{.freeBytes = freeOnDisk, .sizeBytes = std::int64_t{1} << 41});
        },
        context.get_executor(), clock, mainActor};
    std::unique_ptr<StreamCapture> capture;
};

TEST(StreamCaptureFixture, FramesCarryTheirIntendedHashes) {
    const PHash hasher;
    for (const std::uint64_t pattern :
         {kBase, movedBits(2), movedBits(3), movedBits(3, 10), largeChange(), movedBits(16)}) {
        EXPECT_EQ(hasher.compute(frameWithHash(pattern)), pattern) << std::hex << pattern;
    }
}

TEST_F(StreamCaptureTest, KeepsChangedFramesAndWritesMatchingFilesAndRows) {
    start(keptAtOnce());
    EXPECT_TRUE(logs.contains("[StreamCapture] Started \u2014 display 305419896, 32x32"));
    ASSERT_EQ(stored(), 1U) << "the first frame is always kept";
    tick(kBase);         // identical
    tick(movedBits(2));  // distance 4: still unchanged
    tick(movedBits(3));  // distance 6 from the stored frame: kept
    ASSERT_EQ(stored(), 2U);
    EXPECT_EQ(screen.grabs, 4);

    const Clock::TimePoint lastTime = clock.now();
    const store::FrameMetadata& row = store.inserted[1];
    EXPECT_EQ(row.displayId, "305419896");
    EXPECT_EQ(row.phash, hashText(movedBits(3)));
    EXPECT_EQ(row.width, 32);
    EXPECT_EQ(row.height, 32);
    EXPECT_EQ(row.capturedAt, formatIsoUtc(lastTime));
    EXPECT_DOUBLE_EQ(row.timestamp, std::chrono::duration<double>(lastTime.time_since_epoch()).count());
    EXPECT_EQ(row.id.size(), 36U);
    EXPECT_NE(row.id, store.inserted[0].id);
    const std::filesystem::path file(row.imagePath);
    EXPECT_EQ(
        file.filename().string(),
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(lastTime.time_since_epoch()).count()) +
            "_305419896.jpg");
    EXPECT_EQ(file.parent_path().parent_path(), home.orvalenFolder() / "frames");
    for (const store::FrameMetadata& each : store.inserted) {
        std::ifstream jpeg(each.imagePath, std::ios::binary);
        char magic[2] = {};
        jpeg.read(magic, 2);
        EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(magic[1]), 0xD8);
    }
}

TEST_F(StreamCaptureTest, ThresholdDecidesWhatCountsAsUnchanged) {
    struct Case {
        const char* name;
        std::int64_t threshold;
        std::uint64_t second;
        std::size_t expectedStored;
    };
    const Case cases[] = {
        {"distance 4 within threshold 4", 4, movedBits(2), 1},
        {"distance 4 over threshold 3", 3, movedBits(2), 2},
        {"threshold 0 keeps any change", 0, movedBits(1), 2},
        {"threshold 0 skips identical", 0, kBase, 1},
        {"negative threshold keeps identical", -1, kBase, 2},
        {"threshold 99 skips even the first frame", 99, kBase, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.inserted.clear();
        StreamCaptureSettings settings = keptAtOnce();
        settings.pHashThreshold = c.threshold;
        screen.showing = kBase;
        start(settings);
        tick(c.second);
        EXPECT_EQ(stored(), c.expectedStored);
        capture.reset();
    }
}

TEST_F(StreamCaptureTest, ChurnThrottlesAtTheTwentyFirstChangeAndKeepsOneFrameEveryInterval) {
    struct Case {
        Clock::Duration sinceThrottledKeep;
        std::size_t expectedStored;
    };
    for (const Case& c : {Case{29900ms, 22}, Case{30000ms, 23}}) {
        SCOPED_TRACE(c.expectedStored);
        store.inserted.clear();
        logs.clear();
        screen.showing = kBase;
        start();
        for (int i = 1; i <= 20; ++i) {
            tick(i % 2 == 1 ? largeChange() : kBase);
        }
        EXPECT_EQ(stored(), 21U) << "twenty changes a minute do not throttle";
        EXPECT_TRUE(logs.messagesStartingWith("[StreamCapture] High churn").empty());
        tick(largeChange());  // 21st change: throttled, and kept at once
        EXPECT_EQ(stored(), 22U);
        EXPECT_EQ(logs.messagesStartingWith("[StreamCapture] High churn"),
                  std::vector<std::string>{"[StreamCapture] High churn detected (21 changes/min > 20) \u2014 "
                                           "throttling to 1 frame per 30s"});
        tick(kBase, c.sinceThrottledKeep);
        EXPECT_EQ(stored(), c.expectedStored);
        capture.reset();
    }
}

TEST_F(StreamCaptureTest, ThrottlingEndsWhenFewerThanFiveChangesAreLeftInTheLastMinute) {
    // Changes at t = 1 … 21 throttle. With the screen still from then on, the changes of t = 17 … 21
    // are the last five: at t = 77 the one of t = 17 is exactly 60 s old and still counts; 1 ms
    // later it is gone, four remain, and throttling ends.
    struct Case {
        Clock::Duration lastStep;
        bool throttledAfter;
    };
    for (const Case& c : {Case{1000ms, true}, Case{1001ms, false}}) {
        SCOPED_TRACE(c.throttledAfter);
        logs.clear();
        screen.showing = kBase;
        start();
        for (int i = 1; i <= 21; ++i) {
            tick(i % 2 == 1 ? largeChange() : kBase);
        }
        tick(largeChange(), 55s);  // t = 76: same screen as t = 21
        tick(largeChange(), c.lastStep);
        const bool released = logs.contains(
            "[StreamCapture] Churn rate normalized (4 changes/min) \u2014 resuming normal capture");
        EXPECT_EQ(!released, c.throttledAfter);
        capture.reset();
    }
}

// Churn is large changes from one frame to the next: a small change every second (typing) waits
// for the screen to settle instead, and never throttles.
TEST_F(StreamCaptureTest, OnlyLargeChangesCountAsChurn) {
    StreamCaptureSettings settings;
    settings.churnThreshold = 1;
    start(settings);
    tick(movedBits(3));  // 6 from the previous frame: a small change
    tick(kBase);
    tick(movedBits(3));
    tick(kBase);
    EXPECT_TRUE(logs.messagesStartingWith("[StreamCapture] High churn").empty());
    tick(largeChange());
    tick(kBase);  // a second large change within the minute: throttling
    EXPECT_TRUE(logs.contains(
        "[StreamCapture] High churn detected (2 changes/min > 1) \u2014 throttling to 1 frame per 30s"));
}

TEST_F(StreamCaptureTest, PauseReasonsStopAndRestartTheStream) {
    start();
    const int grabsBefore = screen.grabs;
    capture->pause(PauseReason::backpressure);
    capture->pause(PauseReason::screenLock);
    capture->resume(PauseReason::backpressure);
    tick(largeChange(), 5s);
    EXPECT_EQ(screen.grabs, grabsBefore) << "still locked: no frames";
    EXPECT_TRUE(capture->isPaused());
    capture->resume(PauseReason::screenLock);
    settle();
    EXPECT_EQ(screen.grabs, grabsBefore + 1) << "a frame at once after the last reason went";
    EXPECT_EQ(stored(), 2U);
    capture->resume(PauseReason::user);  // no reason held: keeps running, one stream only
    tick(kBase);
    EXPECT_EQ(screen.grabs, grabsBefore + 2);
    EXPECT_EQ(logs.messagesStartingWith("[StreamCapture] Paused"),
              (std::vector<std::string>{"[StreamCapture] Paused (backpressure). Active reasons: backpressure",
                                        "[StreamCapture] Paused (screenLock). Active reasons: backpressure, "
                                        "screenLock"}));
    EXPECT_EQ(
        logs.messagesStartingWith("[StreamCapture] Resumed"),
        (std::vector<std::string>{"[StreamCapture] Resumed from backpressure. Active reasons: screenLock",
                                  "[StreamCapture] Resumed from screenLock. Active reasons: none",
                                  "[StreamCapture] Resumed from user. Active reasons: none"}));
    capture->stop();
    tick(movedBits(8), 10s);
    EXPECT_EQ(screen.grabs, grabsBefore + 2);
    EXPECT_TRUE(logs.contains("[StreamCapture] Stopped."));
}

TEST_F(StreamCaptureTest, AFailedWriteStoresNothingAndTheSameScreenIsTriedAgain) {
    start();
    ASSERT_EQ(stored(), 1U);

    // The row cannot be inserted: the file goes too, and the frame is not the new reference.
    store.failInserts = true;
    tick(largeChange());
    EXPECT_EQ(stored(), 1U);
    EXPECT_TRUE(logs.contains("[StreamCapture] Store insert failed: Frame insert failed: disk I/O error"));
    EXPECT_EQ(frameFiles(), 1U);
    store.failInserts = false;
    tick(largeChange());
    EXPECT_EQ(stored(), 2U) << "the same screen is stored once the insert works";

    // The JPEG cannot be written: no row.
    const std::filesystem::path blocked = nextFramePath();
    std::filesystem::create_directory(blocked);
    tick(kBase);
    EXPECT_EQ(stored(), 2U);
    EXPECT_TRUE(logs.contains("[StreamCapture] Filesystem error: cannot create " + blocked.string() +
                              ": Is a directory"));
    tick(kBase);
    EXPECT_EQ(stored(), 3U);
    EXPECT_EQ(store.inserted.back().phash, hashText(kBase));
}

// A full disk stores nothing: the capture asks the disk-room gate before it writes, and a write that
// fails for lack of room all the same (no space for the JPEG, SQLite's "database or disk is full")
// tells the gate, which pauses capture until there is room.
TEST_F(StreamCaptureTest, AFullDiskPausesCaptureUntilThereIsRoomAgain) {
    diskRoom.setOnPause([this](std::int64_t, std::int64_t) { capture->pause(PauseReason::diskFull); });
    diskRoom.setOnResume([this] { capture->resume(PauseReason::diskFull); });
    const auto roomAgain = [this] {
        freeOnDisk = std::int64_t{1} << 40;
        clock.advance(DiskRoomGate::kRecheckInterval);
        settle();
    };
    start();
    ASSERT_EQ(stored(), 1U);

    // Below the gate's low mark: no file, no row, and capture pauses.
    freeOnDisk = 3'000'000;
    tick(largeChange());
    EXPECT_EQ(stored(), 1U);
    EXPECT_TRUE(capture->isPaused());
    EXPECT_TRUE(logs.contains("[StreamCapture] Paused (diskFull). Active reasons: diskFull"));
    roomAgain();
    EXPECT_FALSE(capture->isPaused());
    EXPECT_EQ(stored(), 2U) << "the screen that changed meanwhile is stored at once";

    // The disk said it had room, but the JPEG's write found none.
    const std::filesystem::path full = nextFramePath();
    std::filesystem::create_symlink("/dev/full", full);  // every write there: ENOSPC
    tick(kBase);
    EXPECT_EQ(stored(), 2U);
    EXPECT_TRUE(logs.contains("[StreamCapture] Filesystem error: cannot write " + full.string() +
                              ": No space left on device"));
    EXPECT_TRUE(capture->isPaused());
    roomAgain();
    EXPECT_EQ(stored(), 3U);

    // The JPEG was written, the row found the database full: the file goes, capture pauses.
    store.diskFull = true;
    tick(largeChange());
    EXPECT_EQ(stored(), 3U);
    EXPECT_TRUE(capture->isPaused());
    EXPECT_EQ(frameFiles(), 3U) << "no file without its row";
    store.diskFull = false;
    roomAgain();
    EXPECT_EQ(stored(), 4U);
    EXPECT_EQ(logs.messagesStartingWith("[StreamCapture] Paused").size(), 3U);
}

TEST_F(StreamCaptureTest, DayFolderFollowsLocalTimeAndFileNamesUtcMilliseconds) {
    ScopedEnvironmentVariable zone("TZ", "ORV-2");  // two hours east of UTC
    tzset();
    // 21:59:59.500 UTC is 23:59:59.500 local; one second later it is the next local day.
    clock.advance(std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 21h + 59min + 59500ms -
                  clock.now());
    start();
    tick(largeChange());
    tzset();
    ASSERT_EQ(stored(), 2U);
    EXPECT_EQ(std::filesystem::path(store.inserted[0].imagePath).parent_path().filename(), "2025-03-07");
    EXPECT_EQ(std::filesystem::path(store.inserted[1].imagePath).parent_path().filename(), "2025-03-08");
    EXPECT_EQ(std::filesystem::path(store.inserted[1].imagePath).filename(), "1741384800500_305419896.jpg");
    EXPECT_EQ(store.inserted[1].capturedAt, "2025-03-07T22:00:00Z");
}

// A nearly flat screen hashes mostly to rounding noise: on a solid background with the date at the
// left and a seconds clock at the right (a bar of the background's colour), the seconds flip up to
// 16 bits now and then. They must neither be kept nor count as churn, while a window opened or a
// line of text typed on the same screen is kept.
TEST_F(StreamCaptureTest, OnANearlyFlatScreenAClockIsNoChangeButAWindowOrALineOfTextIs) {
    constexpr int kNoon = 12 * 3600;
    const auto desktop = [](Colour background, int second) {
        DesktopPicture picture(1920, 1080, background);
        picture.panel(background, "Mon 24 Dec 2026", clockText(kNoon + second));
        return picture;
    };
    const Colour blue{0x33, 0x66, 0x99};
    screen.picture = desktop(blue, 0).halvedFrame();
    start();
    ASSERT_EQ(stored(), 1U);
    for (int second = 1; second <= 90; ++second) {
        tick(desktop(blue, second));
    }
    EXPECT_EQ(stored(), 1U) << "the clock's seconds were kept";
    EXPECT_TRUE(logs.messagesStartingWith("[StreamCapture] High churn").empty());

    // A window with a few lines of text opens in the middle of the screen.
    DesktopPicture withWindow = desktop(blue, 91);
    withWindow.terminal(TerminalWindow{300, 200, 80, 24, kDarkTerminal, listingLines(3, 12), std::nullopt});
    tick(withWindow);
    EXPECT_EQ(stored(), 2U) << "the window opened was not kept";

    // A black terminal fills the screen; lines are typed into it while the clock runs.
    const char* typedLines[] = {
        "user@host:~/src/orvalen$ git log --oneline --graph --decorate -n 20",
        "* 20f1253 (HEAD -> main) Bench: One maker of the benchmarks' model and frames",
        "* 3e199e1 App: The Wayland test draws the first background again",
        "* 97c2a09 Bridge: Queue nothing in mlx for a kernel's small inputs"};
    const auto terminal = [&](int second, int lines) {
        DesktopPicture picture = desktop({0, 0, 0}, second);
        for (int line = 0; line < lines; ++line) {
            picture.text(8, 40 + kTerminalFont.heightPx * line, typedLines[line], kTerminalFont,
                         {220, 220, 220});
        }
        return picture;
    };
    tick(terminal(92, 0));
    ASSERT_EQ(stored(), 3U);
    for (int second = 93; second < 110; ++second) {
        tick(terminal(second, 0));
    }
    EXPECT_EQ(stored(), 3U) << "the clock above the empty terminal was kept";
    // Lines typed are small changes: each is kept once the screen settled and the spacing passed
    // since the last kept frame (30 s by default), whatever the clock does meanwhile.
    for (int second = 110; second < 122; ++second) {
        tick(terminal(second, 1));
        EXPECT_EQ(stored(), 3U) << "the first line typed was kept before the spacing passed";
    }
    tick(terminal(122, 1));
    EXPECT_EQ(stored(), 4U) << "the first line typed was not kept";
    for (int second = 123; second < 152; ++second) {
        tick(terminal(second, 4));
    }
    EXPECT_EQ(stored(), 4U);
    tick(terminal(152, 4));
    EXPECT_EQ(stored(), 5U) << "three more lines were not kept";
}

// As a person works: a terminal of about a quarter of the screen, dark and then light, whose text
// changes every 4 s (15 changes a minute, under the churn threshold), while the panel's seconds
// clock ticks and the cursor blinks each second. Every change is kept, and nothing else; then the
// screen with only the clock and the cursor keeps nothing for a minute.
TEST_F(StreamCaptureTest, TextThatChangesInAQuarterScreenTerminalIsKeptOnDarkAndLightThemes) {
    constexpr int kStart = 12 * 3600 + 34 * 60 + 56;
    for (const testing::TerminalTheme theme : {kDarkTerminal, kLightTerminal}) {
        SCOPED_TRACE(theme.background[0] == 0xff ? "light" : "dark");
        store.inserted.clear();
        logs.clear();
        const auto screenAt = [&](int second, int listing) {
            TerminalWindow window{200, 150, 120, 35, theme, listingLines(listing, 24), std::pair{2, 24}};
            window.lines.emplace_back("$ ");
            if (second % 2 == 1) {
                window.cursor.reset();
            }
            DesktopPicture picture(1920, 1080, {0x33, 0x66, 0x99});
            picture.panel({0x22, 0x22, 0x22}, "Thu 24 Dec 2026", clockText(kStart + second));
            return picture.terminal(window);
        };
        screen.picture = screenAt(0, 0).halvedFrame();
        start();
        ASSERT_EQ(stored(), 1U);
        for (int second = 1; second <= 48; ++second) {
            tick(screenAt(second, second / 4));
            EXPECT_EQ(stored(), 1U + static_cast<std::size_t>(second / 4)) << "at " << second << " s";
        }
        for (int second = 49; second <= 108; ++second) {
            tick(screenAt(second, 12));
        }
        EXPECT_EQ(stored(), 13U) << "the clock or the cursor was kept";
        EXPECT_TRUE(logs.messagesStartingWith("[StreamCapture] High churn").empty());
        capture.reset();
    }
}

// As a person types into a dark quarter-screen terminal, second by second: what is on screen each
// second (typing five characters a second, pausing, switching to another application, listing a
// folder, erasing what was typed), and when the capture keeps a frame and which second's screen it
// shows, with the default settings (settle 5 s, spacing 30 s, longest wait 60 s). A small change is
// kept as the state after its burst; a large one at once, after the burst just before it.
struct PlayedScreen {
    std::size_t typed = 0;  // characters typed at the prompt
    bool otherApplication = false;
    bool listing = false;  // the command's output fills the terminal
    bool video = false;    // a small video plays in a corner, a new picture each second
    int videoPicture = 0;  // which (set from the second by the test)
};
struct PlayedCase {
    const char* name;
    int seconds;                                     // played from 0 to this, one frame a second
    std::function<PlayedScreen(int second)> screen;  // what shows at each second
    bool onlyChangedFrames;                          // the stream sends no frame of an unchanged screen
    std::vector<int> keptScreens;                    // the seconds whose screens are kept, in order
    std::vector<int> keptAt;                         // the seconds at which they are kept
};

TEST_F(StreamCaptureTest, SmallChangesAreKeptWhenTheScreenSettlesAndLargeOnesAtOnce) {
    const auto typing = [](int from, int to) {  // five characters a second from `from` to `to`
        return [=](int second) {
            return static_cast<std::size_t>(5 * std::clamp(second - from + 1, 0, to - from + 1));
        };
    };
    const auto burstThenStill = typing(1, 20);
    const auto twoBursts = [](int second) {
        return static_cast<std::size_t>(5 * (std::clamp(second, 0, 10) + std::clamp(second - 25, 0, 10)));
    };
    const PlayedCase cases[] = {
        {"a burst, then still: the state after it, once the spacing passed",
         45,
         [&](int second) { return PlayedScreen{burstThenStill(second)}; },
         false,
         {0, 30},
         {0, 30}},
        {"the same when the stream sends no frame of a still screen",
         45,
         [&](int second) { return PlayedScreen{burstThenStill(second)}; },
         true,
         {0, 20},
         {0, 30}},
        // The second burst ends at 35 s and the screen is still from then on: settled at 40 s.
        {"two bursts with a pause shorter than the spacing: one frame after both",
         70,
         [&](int second) { return PlayedScreen{twoBursts(second)}; },
         false,
         {0, 40},
         {0, 40}},
        // The wait starts once the typing is a change (at 4 s: 20 characters), and again after each keep.
        {"typing that never settles: a frame each longest wait",
         130,
         [](int second) { return PlayedScreen{static_cast<std::size_t>(5 * second)}; },
         false,
         {0, 64, 128},
         {0, 64, 128}},
        {"typing through an application switch: the text typed just before it, then the switch",
         20,
         [](int second) {
             return PlayedScreen{static_cast<std::size_t>(5 * std::min(second, 10)), second > 10};
         },
         false,
         {0, 10, 11},
         {0, 11, 11}},
        {"a listing after typing its command: the command, then the listing",
         20,
         [](int second) {
             return PlayedScreen{static_cast<std::size_t>(5 * std::min(second, 6)), false, second > 6};
         },
         false,
         {0, 6, 7},
         {0, 7, 7}},
        {"typed and erased again: nothing",
         45,
         [](int second) {
             return PlayedScreen{static_cast<std::size_t>(5 * std::max(0, std::min(second, 10 - second)))};
         },
         false,
         {0},
         {0}},
    };
    // What is typed: a long command, wrapped at the terminal's 120 columns.
    const std::string sentence =
        "grep -rn 'frame' apps/recorder/Sources/Capture | sort | uniq -c | head -40 && ";
    std::string command;
    while (command.size() < 1000) {
        command += sentence;
    }
    const auto picture = [&](const PlayedScreen& shown) {
        DesktopPicture desktop(1920, 1080, {0x33, 0x66, 0x99});
        desktop.panel({0x22, 0x22, 0x22}, "Thu 24 Dec 2026", "12:00");
        if (shown.otherApplication) {
            desktop.fill(0, DesktopPicture::kPanelPx, 1920, 1080, {0xf0, 0xf0, 0xf0});
            desktop.text(40, 100, "Inbox - 3 unread", kTerminalFont, {0, 0, 0}, 3);
            return desktop;
        }
        TerminalWindow window{200, 150, 120, 35, kDarkTerminal, listingLines(0, 6), std::nullopt};
        const std::string typed = "$ " + command.substr(0, shown.typed);
        for (std::size_t start = 0; start < typed.size(); start += 120) {
            window.lines.push_back(typed.substr(start, 120));
        }
        if (shown.listing) {
            const std::vector<std::string> output = listingLines(5, 26);
            window.lines.insert(window.lines.end(), output.begin(), output.end());
        }
        desktop.terminal(window);
        if (shown.video) {
            // 256 x 144 in the bottom-right corner: bars that move each second.
            desktop.fill(1640, 920, 1896, 1064, {0x10, 0x10, 0x10});
            for (int bar = 0; bar < 8; ++bar) {
                const int x = 1640 + (bar * 32 + shown.videoPicture * 23) % 256;
                const auto tone = static_cast<std::uint8_t>((bar * 37 + shown.videoPicture * 53) % 256);
                desktop.fill(x, 920, std::min(x + 24, 1896), 1064,
                             {tone, static_cast<std::uint8_t>(255 - tone), 0x80});
            }
        }
        return desktop;
    };
    for (const PlayedCase& c : cases) {
        SCOPED_TRACE(c.name);
        store.inserted.clear();
        screen.onlyChanges = c.onlyChangedFrames;
        screen.lastGiven.reset();
        screen.picture = picture(c.screen(0)).halvedFrame();
        const Clock::TimePoint started = clock.now();
        start();
        std::vector<int> keptAt(store.inserted.empty() ? 0 : 1, 0);
        for (int second = 1; second <= c.seconds; ++second) {
            const std::size_t before = stored();
            PlayedScreen shown = c.screen(second);
            shown.videoPicture = second;
            tick(picture(shown));
            keptAt.insert(keptAt.end(), stored() - before, second);
        }
        std::vector<int> keptScreens;
        for (const store::FrameMetadata& row : store.inserted) {
            keptScreens.push_back(static_cast<int>(std::lround(
                row.timestamp - std::chrono::duration<double>(started.time_since_epoch()).count())));
        }
        EXPECT_EQ(keptScreens, c.keptScreens);
        EXPECT_EQ(keptAt, c.keptAt);
        capture.reset();
    }
}

// A small change that waits when the capture stops (the pipeline rebuilt, the recorder quitting) is
// kept then; one the screen took back is not.
TEST_F(StreamCaptureTest, StopKeepsTheSmallChangeThatWaits) {
    start();
    tick(movedBits(3));
    ASSERT_EQ(stored(), 1U);
    capture->stop();
    ASSERT_EQ(stored(), 2U);
    EXPECT_EQ(store.inserted.back().phash, hashText(movedBits(3)));
    EXPECT_EQ(store.inserted.back().capturedAt, formatIsoUtc(clock.now()));
    capture.reset();

    store.inserted.clear();
    screen.showing = kBase;
    start();
    tick(movedBits(3));
    tick(kBase);
    capture->stop();
    EXPECT_EQ(stored(), 1U);
}

// ORVALEN_DEBUG_PHASH says what happens to each small change: it waits, and is kept after settling,
// after the longest wait, or before a large change.
TEST_F(StreamCaptureTest, TheDebugLogSaysWhySmallChangesWaitAndWhenTheyAreKept) {
    StreamCaptureSettings settings;
    settings.debugPHash = true;
    start(settings);               // frame 1
    tick(movedBits(3), 31s);       // 2: a small change, the spacing has passed
    for (int i = 0; i < 5; ++i) {  // 3 to 7: still; settled 5 s after the change
        tick(movedBits(3));
    }
    tick(movedBits(1, 10));  // 8: another small change
    tick(largeChange(20));   // 9: a large one: 8 first
    // 10 to 70: two screens by turns, each a small change from 9 and a change from the other:
    // the screen never settles, and the change is kept once it waited 60 s.
    const std::uint64_t kept = largeChange(20);
    const std::uint64_t first = (kept & ~std::uint64_t{0b1110}) | (std::uint64_t{0b111} << 33);
    const std::uint64_t second = (kept & ~std::uint64_t{0b1110000}) | (std::uint64_t{0b111} << 36);
    for (int frame = 10; frame <= 70; ++frame) {
        tick(frame % 2 == 0 ? first : second);
    }
    const std::vector<std::string> deferred = logs.messagesStartingWith("[pHash] DEFER");
    const std::vector<std::string> expectedDeferred{"[pHash] DEFER frame=2 hamming=6 ",
                                                    "[pHash] DEFER frame=8 hamming=8 ",
                                                    "[pHash] DEFER frame=10 hamming=6 "};
    ASSERT_EQ(deferred.size(), expectedDeferred.size());
    for (std::size_t i = 0; i < deferred.size(); ++i) {
        EXPECT_EQ(deferred[i].rfind(expectedDeferred[i], 0), 0U) << deferred[i];
        EXPECT_TRUE(deferred[i].ends_with(": a small change, kept once the screen settles")) << deferred[i];
    }
    std::vector<std::string> keptLater;
    for (const std::string& line : logs.messagesStartingWith("[pHash] KEEP ")) {
        if (!line.starts_with("[pHash] KEEP frame=")) {
            keptLater.push_back(line);
        }
    }
    EXPECT_EQ(keptLater,
              (std::vector<std::string>{"[pHash] KEEP after settling frame=7 waited=5s",
                                        "[pHash] KEEP before a large change frame=8 waited=1s",
                                        "[pHash] KEEP after the longest wait frame=70 waited=60s"}));
    EXPECT_EQ(stored(), 5U);
}

// The statistics line counts as kept the rows stored: not the frame at hand before its outcome, nor
// a frame whose write failed.
TEST_F(StreamCaptureTest, StatisticsAndStoredCountEveryHundredFrames) {
    StreamCaptureSettings settings;
    settings.churnThreshold = 1000;
    settings.debugPHash = true;
    start(settings);
    // Frames 10 and 12 cannot be written; 11 and 13 are then the kept frame 9 again.
    for (int i = 1; i < 104; ++i) {
        store.failInserts = i >= 10 && i < 13;
        tick(i % 2 == 1 ? largeChange() : kBase);
    }
    EXPECT_EQ(logs.messagesStartingWith("[pHash] Stats"),
              std::vector<std::string>{"[pHash] Stats: 100 seen, 2 skipped (2.0%), 96 kept, churn=61/min, "
                                       "throttled=NO, 1.01 fps delivered, 0.97 fps stored"});
    EXPECT_EQ(stored(), 100U);
    EXPECT_EQ(logs.messagesStartingWith("[StreamCapture] 100 frames stored"),
              std::vector<std::string>{"[StreamCapture] 100 frames stored in DB"});
    EXPECT_TRUE(logs.contains("[pHash] Verbose logging ENABLED"));
    EXPECT_TRUE(
        logs.contains("[pHash] KEEP frame=1 hamming=99 churn=0/min throttled=false cells=0 extent=0"));
    EXPECT_FALSE(
        logs.messagesStartingWith("[pHash] KEEP frame=2 hamming=18 churn=1/min throttled=false").empty());
}

TEST_F(StreamCaptureTest, StreamErrorStopsTheStreamAndTellsTheCreator) {
    start();
    std::vector<DisplayId> reported;
    capture->setOnStreamError([&](DisplayId id) { reported.push_back(id); });
    screen.failure = "X11 capture: the connection to the X server was lost";
    tick(kBase);
    EXPECT_EQ(reported, std::vector<DisplayId>{305419896});
    EXPECT_TRUE(
        logs.contains("[StreamCapture] Stream error: X11 capture: the connection to the X server was lost"));
    const int grabs = screen.grabs;
    tick(kBase, 10s);
    EXPECT_EQ(screen.grabs, grabs);
}

TEST_F(StreamCaptureTest, BackpressurePausesTheCaptureAndAReleasedCaptureDropsLateFrames) {
    Backpressure tightGate(store, 5, 0, context.get_executor(), clock, mainActor);
    capture = std::make_unique<StreamCapture>(
        screen.display,
        StreamCaptureParts{screen, store, tightGate, diskRoom, clock, mainActor, context.get_executor(),
                           home.orvalenFolder() / "frames"},
        StreamCaptureSettings{.churnThreshold = 1000});
    tightGate.setOnPause([this] { capture->pause(PauseReason::backpressure); });
    store.pending = 5;
    settle();
    for (int i = 1; i < 10; ++i) {
        tick(i % 2 == 1 ? largeChange() : kBase);
    }
    EXPECT_EQ(stored(), 10U);
    EXPECT_TRUE(capture->isPaused());
    EXPECT_TRUE(logs.contains("[StreamCapture] Paused (backpressure). Active reasons: backpressure"));

    // A grab already posted to the main actor when the capture goes away is dropped.
    capture->resume(PauseReason::backpressure);
    ASSERT_GT(mainActor.pendingCount() + context.poll(), 0U);
    capture.reset();
    settle();
    EXPECT_EQ(stored(), 10U);
}

}  // namespace
}  // namespace orvalen::capture

// StreamCaptureTests.cpp: the capture's per-frame decisions through a fake screen and a hand-moved
// clock: de-duplication against the last stored frame, the churn window and the throttle, the files
// and rows it writes, pause reasons, failed writes and stream errors. The real X11 path is covered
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

#include <bit>
#include <cmath>
#include <ctime>
#include <deque>
#include <fstream>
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
// apart differ by at most d + 1 grey levels in any pixel, so up to the default threshold of 4 only
// the hash tells such frames apart, not their cells.
BgraImage frameWithHash(std::uint64_t pattern) {
    std::array<double, 1024> grey;
    grey.fill(128.0);
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            if (u == 0 && v == 0) {
                continue;
            }
            const double weight = ((pattern >> (v * 8 + u)) & 1U) != 0 ? 0.5 : -0.5;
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
        return picture ? *picture : frameWithHash(*showing);
    }
    DisplayInfo display{305419896, "DP-1", 0, 0, 64, 64};
    std::optional<std::uint64_t> showing = kBase;
    std::optional<BgraImage> picture;  // shown instead of `showing` when set
    std::optional<std::string> failure;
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
    for (const std::uint64_t pattern : {kBase, movedBits(2), movedBits(3), movedBits(3, 10), movedBits(16)}) {
        EXPECT_EQ(hasher.compute(frameWithHash(pattern)), pattern) << std::hex << pattern;
    }
}

TEST_F(StreamCaptureTest, KeepsChangedFramesAndWritesMatchingFilesAndRows) {
    start();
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
        StreamCaptureSettings settings;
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
            tick(i % 2 == 1 ? movedBits(3) : kBase);
        }
        EXPECT_EQ(stored(), 21U) << "twenty changes a minute do not throttle";
        EXPECT_TRUE(logs.messagesStartingWith("[StreamCapture] High churn").empty());
        tick(movedBits(3));  // 21st change: throttled, and kept at once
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
            tick(i % 2 == 1 ? movedBits(3) : kBase);
        }
        tick(movedBits(3), 55s);  // t = 76: same screen as t = 21
        tick(movedBits(3), c.lastStep);
        const bool released = logs.contains(
            "[StreamCapture] Churn rate normalized (4 changes/min) \u2014 resuming normal capture");
        EXPECT_EQ(!released, c.throttledAfter);
        capture.reset();
    }
}

TEST_F(StreamCaptureTest, AnUnchangedFrameFarFromThePreviousOneIsStillAChange) {
    StreamCaptureSettings settings;
    settings.churnThreshold = 1;
    start(settings);
    tick(movedBits(2));      // 4 from the stored and the previous frame: neither kept nor a change
    tick(movedBits(2, 20));  // 4 from stored again, 8 from the previous frame: a change
    tick(movedBits(2));      // and back: a second change within the minute, throttling
    EXPECT_EQ(stored(), 1U);
    EXPECT_TRUE(logs.contains(
        "[StreamCapture] High churn detected (2 changes/min > 1) \u2014 throttling to 1 frame per 30s"));
}

TEST_F(StreamCaptureTest, PauseReasonsStopAndRestartTheStream) {
    start();
    const int grabsBefore = screen.grabs;
    capture->pause(PauseReason::backpressure);
    capture->pause(PauseReason::screenLock);
    capture->resume(PauseReason::backpressure);
    tick(movedBits(4), 5s);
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
    tick(movedBits(5));
    EXPECT_EQ(stored(), 1U);
    EXPECT_TRUE(logs.contains("[StreamCapture] Store insert failed: Frame insert failed: disk I/O error"));
    EXPECT_EQ(frameFiles(), 1U);
    store.failInserts = false;
    tick(movedBits(5));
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
    tick(movedBits(5));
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
    tick(movedBits(5));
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
    tick(movedBits(4));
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
    tick(terminal(110, 1));
    EXPECT_EQ(stored(), 4U) << "the first line typed was not kept";
    tick(terminal(111, 4));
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

TEST_F(StreamCaptureTest, StatisticsAndStoredCountEveryHundredFrames) {
    StreamCaptureSettings settings;
    settings.churnThreshold = 1000;
    settings.debugPHash = true;
    start(settings);
    for (int i = 1; i < 100; ++i) {
        tick(i % 2 == 1 ? movedBits(3) : kBase);
    }
    EXPECT_EQ(logs.messagesStartingWith("[pHash] Stats"),
              std::vector<std::string>{"[pHash] Stats: 100 seen, 0 skipped (0.0%), 100 kept, churn=61/min, "
                                       "throttled=NO, 1.01 fps delivered, 1.00 fps stored"});
    EXPECT_TRUE(logs.contains("[StreamCapture] 100 frames stored in DB"));
    EXPECT_TRUE(logs.contains("[pHash] Verbose logging ENABLED"));
    EXPECT_TRUE(
        logs.contains("[pHash] KEEP frame=1 hamming=99 churn=0/min throttled=false cells=0 extent=0"));
    EXPECT_TRUE(logs.contains("[pHash] KEEP frame=2 hamming=6 churn=1/min throttled=false cells=0 extent=0"));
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
        tick(i % 2 == 1 ? movedBits(3) : kBase);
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

// RecorderWaylandCaptureTests.cpp: the real recorder in a Wayland session (HeadlessWaylandDesktop:
// sway without a GPU, PipeWire, xdg-desktop-portal and its wlroots back end, whose output chooser
// plays the portal's dialog). It captures through the portal: the frames it keeps show the
// background the test sets, frames the perceptual hash finds unchanged are dropped, the person is
// asked once (the restore token, kept 0600, restores the next start without a dialog), a cancelled
// dialog leaves screen capture access missing, and a compositor that dies pauses capture with its
// reason until it is back, with every kept frame's file and row in place; text that changes in a
// window is kept.
//
// The tests wait for what they judge: a kept frame's row, a log line, a status-file value, or the
// recorder's trace that it judged a frame the compositor sent after a change; then they judge the
// frames kept by what they show and when they were kept, never by a count taken after a while.
#include "RecorderProcess.h"

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/FileMode.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/DesktopPicture.h>
#include <RecorderTestSupport/HeadlessWaylandDesktop.h>
#include <RecorderTestSupport/JpegPixels.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::eventually;
using ::orvalen::testing::HeadlessWaylandDesktop;
using ::orvalen::testing::PacedDeadline;
using ::orvalen::testing::queryRows;
using ::orvalen::testing::readJpeg;
using ::orvalen::testing::RgbPixels;
using ::orvalen::testing::TemporaryHome;
using testing::kStartUpTimeout;
using testing::recorderEnvironment;
using testing::recorderPath;

// Frames arrive only when the screen changes; a change shows up in a kept frame within a few
// seconds. These bounds (an idle machine's, stretched by its pace) only end a run that went wrong.
constexpr auto kFrameTimeout = 30s;
// How soon capture judges a frame the compositor sent: at its next grab, about a second.
constexpr auto kJudgedWithin = 3s;
// How long the desktop's services stay away in an outage: longer than the first tries take.
constexpr auto kOutage = 6s;
// How soon after they are back capture keeps frames again.
constexpr auto kBackWithin = 15s;
// How many frames of a seconds clock capture judges in the clock's watch: before the clock's noise
// was told from a change, it kept a frame every few seconds on the flat desktop of that test.
constexpr std::size_t kClockFrames = 20;
// JPEG at the recorder's quality moves a solid colour by a few steps at most.
constexpr int kColourTolerance = 10;
// The recorder's trace lines (ORVALEN_TRACE): a frame the compositor sent, and a frame capture judged.
constexpr const char* kFrameReceived = "[trace] ScreenCast: frame from node";
constexpr const char* kFrameJudged = "[trace] Capture: display ";

using Colour = std::array<int, 3>;

::testing::AssertionResult near(const Colour& actual, const Colour& expected) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
        if (std::abs(actual[channel] - expected[channel]) > kColourTolerance) {
            return ::testing::AssertionFailure()
                   << "colour (" << actual[0] << ", " << actual[1] << ", " << actual[2] << ") is not near ("
                   << expected[0] << ", " << expected[1] << ", " << expected[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Whether `frame` shows `colour` in every cell of a grid over it but those in `leftOut` (each a
// rectangle x0, y0, x1, y1): flat where it must be, a thin line or a corner included.
::testing::AssertionResult flatBut(const RgbPixels& frame, const Colour& colour,
                                   const std::vector<std::array<int, 4>>& leftOut = {}) {
    constexpr int kCell = 20;
    for (int y = 0; y + kCell <= frame.heightPx; y += kCell) {
        for (int x = 0; x + kCell <= frame.widthPx; x += kCell) {
            bool skipped = false;
            for (const auto& [x0, y0, x1, y1] : leftOut) {
                skipped = skipped || (x + kCell > x0 && x < x1 && y + kCell > y0 && y < y1);
            }
            if (skipped) {
                continue;
            }
            if (const auto cell = near(frame.meanOf(x, y, x + kCell, y + kCell), colour); !cell) {
                return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << cell.message();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// sway's own grey, which a frame shows while its background program starts over.
bool showsSwayGrey(const RgbPixels& frame) {
    return flatBut(frame, HeadlessWaylandDesktop::kSwayGrey);
}

class RecorderWaylandCaptureSlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = HeadlessWaylandDesktop::missingParts()) {
            GTEST_SKIP() << *missing;
        }
        desktop_.emplace();
    }

    // The recorder in the desktop's session. Its windows are drawn off screen unless `qtOnWayland`:
    // the Trust Console, which a first start opens, would fill sway's only output and every frame,
    // and Qt ends a program whose compositor went away.
    ChildProcess startRecorder(bool qtOnWayland = false) {
        ::orvalen::testing::EnvironmentOverrides environment = recorderEnvironment(home_, std::nullopt);
        for (const auto& [name, value] : desktop_->sessionEnvironment()) {
            environment[name] = value;
        }
        environment["QT_QPA_PLATFORM"] = qtOnWayland ? "wayland" : "offscreen";
        // Each frame the compositor sends leaves a trace line, kept or not.
        environment["ORVALEN_TRACE"] = "1";
        return ChildProcess({recorderPath()}, environment);
    }

    fs::path database() const { return home_.orvalenFolder() / "orvalen.db"; }
    fs::path tokenFile() const { return home_.orvalenFolder() / "screencast-restore-token"; }

    std::vector<std::string> framePaths() const {
        std::vector<std::string> paths;
        for (const KeptFrame& frame : keptFrames()) {
            paths.push_back(frame.path);
        }
        return paths;
    }

    // A kept frame's row: when capture kept it (seconds since 1970, the clock the test reads too)
    // and its file.
    struct KeptFrame {
        double timestamp = 0;
        std::string path;
    };
    std::vector<KeptFrame> keptFrames() const {
        if (!fs::exists(database())) {
            return {};
        }
        std::vector<std::string> rows;
        try {
            rows = queryRows(database(), "SELECT timestamp, image_path FROM frames ORDER BY timestamp");
        } catch (const std::exception&) {
            return {};  // not migrated yet
        }
        std::vector<KeptFrame> frames;
        for (const std::string& row : rows) {
            const std::size_t bar = row.find('|');
            frames.push_back({std::stod(row.substr(0, bar)), row.substr(bar + 1)});
        }
        return frames;
    }

    std::string statusFile() const {
        const fs::path status = home_.orvalenFolder() / "pipeline-status.json";
        return fs::exists(status) ? TemporaryHome::readFile(status) : std::string();
    }

    // What the query tool's `status --json` says now.
    std::string statusSays() const {
        ChildProcess status(
            {(fs::path(recorderPath()).parent_path() / "orvalen-query").string(), "status", "--json"},
            {{"HOME", home_.path().string()}});
        const auto said = status.waitFor(kStartUpTimeout);
        return said ? said->standardOutput : std::string("status did not answer");
    }

    // How many frames the compositor sent the recorder so far, and how many capture judged.
    static std::size_t framesReceived(ChildProcess& recorder) {
        return testing::occurrences(recorder.standardErrorSoFar(), kFrameReceived);
    }
    static std::size_t framesJudged(ChildProcess& recorder) {
        return testing::occurrences(recorder.standardErrorSoFar(), kFrameJudged);
    }

    // Waits until capture judged a frame the compositor sent after the `received` it had sent
    // before: the trace shows a frame judged after the next frame received.
    static bool judgedAFrameSentAfter(ChildProcess& recorder, std::size_t received,
                                      std::chrono::milliseconds within = kFrameTimeout) {
        return eventually(
            [&] {
                const std::string& traces = recorder.standardErrorSoFar();
                std::size_t at = 0;
                for (std::size_t frame = 0; frame <= received; ++frame) {
                    at = traces.find(kFrameReceived, at);
                    if (at == std::string::npos) {
                        return false;
                    }
                    at += std::string_view(kFrameReceived).size();
                }
                return traces.find(kFrameJudged, at) != std::string::npos;
            },
            within);
    }

    // Waits for the frame after the `count` kept so far and returns its pixels.
    std::optional<RgbPixels> frameAfter(std::size_t count) const {
        if (!eventually([&] { return framePaths().size() > count; }, kFrameTimeout)) {
            return std::nullopt;
        }
        return readJpeg(framePaths()[count]);
    }

    // Waits for a frame after the `count` kept so far that `shows` the picture, and returns its
    // index. A compositor may send a frame or two of a picture half drawn (the background program
    // starting over), which the recorder rightly keeps when it differs.
    template <typename Shows>
    std::optional<std::size_t> frameShowing(std::size_t count, Shows shows) const {
        std::optional<std::size_t> found;
        eventually(
            [&] {
                const std::vector<std::string> paths = framePaths();
                for (std::size_t index = count; index < paths.size(); ++index) {
                    if (shows(readJpeg(paths[index]))) {
                        found = index;
                        return true;
                    }
                }
                return false;
            },
            kFrameTimeout);
        return found;
    }

    // A background of two halves, side by side or one above the other, written where the
    // compositor can read it.
    fs::path twoHalves(const std::string& name, bool sideBySide, std::array<std::uint8_t, 3> first,
                       std::array<std::uint8_t, 3> second) const {
        RgbPixels pixels{1920, 1080, std::vector<std::uint8_t>(1920 * 1080 * 3)};
        if (sideBySide) {
            pixels.fill(0, 0, 960, 1080, first);
            pixels.fill(960, 0, 1920, 1080, second);
        } else {
            pixels.fill(0, 0, 1920, 540, first);
            pixels.fill(0, 540, 1920, 1080, second);
        }
        const fs::path file = desktop_->sharedFolder() / name;
        ::orvalen::testing::writeJpeg(file, pixels);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        return file;
    }

    // Has sway draw `output` anew (one frame of what it shows) until a frame kept after the `count`
    // kept so far `shows` the picture, and returns that frame's index, or none by the deadline. The
    // compositor sends a frame only when something is drawn, and its first ones may come before the
    // stream takes them: each drawing waits for capture to judge its frame, or draws again.
    template <typename Shows>
    std::optional<std::size_t> keptShowing(ChildProcess& recorder, std::size_t count, Shows shows,
                                           std::chrono::milliseconds within,
                                           const std::string& output = HeadlessWaylandDesktop::kOutputName) {
        PacedDeadline deadline(within);
        for (;;) {
            const std::vector<std::string> paths = framePaths();
            for (std::size_t index = count; index < paths.size(); ++index) {
                if (shows(readJpeg(paths[index]))) {
                    return index;
                }
            }
            if (deadline.passed()) {
                return std::nullopt;
            }
            const std::size_t received = framesReceived(recorder);
            desktop_->drawAnew(output);
            judgedAFrameSentAfter(recorder, received, kJudgedWithin);
        }
    }

    // Whether capture kept its first frame, the screen drawn anew until it did: the compositor's first
    // frame can come before the stream has a buffer for it, and an unchanged screen sends no other.
    bool firstFrameKept(ChildProcess& recorder) {
        return keptShowing(
                   recorder, 0, [](const RgbPixels&) { return true; }, kStartUpTimeout)
            .has_value();
    }

    // Shows `picture` on `output` and has the compositor draw it anew until a kept frame `shows` it;
    // that frame's index, or none when no frame does within kBackWithin.
    template <typename Shows>
    std::optional<std::size_t> keptWithinBackDeadline(
        ChildProcess& recorder, const fs::path& picture, Shows shows,
        const std::string& output = HeadlessWaylandDesktop::kOutputName) {
        const std::size_t kept = framePaths().size();
        desktop_->swaymsg({"output", output, "bg", picture.string(), "stretch"});
        const auto index = keptShowing(recorder, kept, shows, kBackWithin, output);
        if (!index) {
            ADD_FAILURE() << "no kept frame showed " << picture << " within " << kBackWithin.count()
                          << " s (at this machine's pace)\n"
                          << recorder.standardOutputSoFar();
        }
        return index;
    }

    // PipeWire and WirePlumber killed under the screen cast and started again kOutage later, and the
    // portal's back end restarted with them (xdg-desktop-portal-wlr does not connect to a new
    // PipeWire by itself); false when the recorder did not lose its stream.
    bool pipeWireAndBackEndRestarted(ChildProcess& recorder) {
        desktop_->killPipeWire();
        if (!recorder.waitForOutput("[ScreenCast] Stream lost", kFrameTimeout)) {
            ADD_FAILURE() << "the stream was not lost\n" << recorder.standardOutputSoFar();
            return false;
        }
        std::this_thread::sleep_for(::orvalen::testing::paced(kOutage));
        desktop_->startPipeWireAgain();
        desktop_->restartPortalBackEnd();
        return true;
    }

    TemporaryHome home_;
    std::optional<HeadlessWaylandDesktop> desktop_;
};

TEST_F(RecorderWaylandCaptureSlow, KeptFramesShowTheScreenAndThePersonIsAskedOnce) {
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(recorder.waitForOutput("Capture back end: Wayland capture (XDG_SESSION_TYPE=wayland)",
                                       kStartUpTimeout))
        << recorder.standardOutputSoFar();

    // The first frame: the solid background the desktop started with, at half size. The compositor
    // sends a frame only when something is drawn, and on a busy machine its first one can come before
    // the stream has a buffer for it: the screen is drawn anew, as it is, until a frame is kept.
    ASSERT_TRUE(recorder.waitForOutput("[StreamCapture] Started", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    const auto showsTheBackground = [](const RgbPixels& frame) {
        return near(frame.meanOf(100, 100, 860, 440), {0x33, 0x66, 0x99});
    };
    const auto firstKept = keptShowing(
        recorder, 0, [](const RgbPixels&) { return true; }, kFrameTimeout);
    ASSERT_TRUE(firstKept) << recorder.standardOutputSoFar();
    EXPECT_EQ(*firstKept, 0U);
    const RgbPixels first = readJpeg(framePaths()[0]);
    EXPECT_EQ(first.widthPx, 960);
    EXPECT_EQ(first.heightPx, 540);
    EXPECT_TRUE(showsTheBackground(first));
    EXPECT_EQ(desktop_->dialogsShown(), 1);

    // Two colours side by side are a change: kept, each half where it belongs.
    const fs::path redBlue = twoHalves("red-blue.jpg", true, {200, 30, 30}, {30, 30, 200});
    const auto showsRedBlue = [](const RgbPixels& frame) {
        return near(frame.meanOf(40, 40, 440, 500), {200, 30, 30}) &&
               near(frame.meanOf(520, 40, 920, 500), {30, 30, 200});
    };
    ASSERT_TRUE(desktop_->setBackgroundImage(redBlue));
    const auto sideBySide = frameShowing(1, showsRedBlue);
    ASSERT_TRUE(sideBySide) << recorder.standardOutputSoFar();

    // The screen drawn anew as it is, and the output switched off and on: the compositor sends a
    // frame of the same picture each time, and capture judges it unchanged. (A background set anew
    // would not do: sway shows its grey until the new background program has drawn.)
    const std::vector<std::pair<const char*, std::function<bool()>>> sameScreen = {
        {"drawn anew", [&] { return desktop_->drawAnew(); }},
        {"switched off and on",
         [&] {
             return desktop_->swaymsg({"output", HeadlessWaylandDesktop::kOutputName, "dpms", "off"}) &&
                    desktop_->swaymsg({"output", HeadlessWaylandDesktop::kOutputName, "dpms", "on"});
         }},
    };
    for (const auto& [what, change] : sameScreen) {
        const std::size_t received = framesReceived(recorder);
        ASSERT_TRUE(change()) << what;
        EXPECT_TRUE(judgedAFrameSentAfter(recorder, received))
            << "no frame of the screen " << what << " was judged\n"
            << recorder.standardErrorSoFar();
    }

    // One above the other: kept again. Between the two pictures nothing is kept but sway's grey
    // of the new background program starting over: no frame of the unchanged screen, and nothing
    // kept before the change.
    const double changedAt = secondsSince1970();
    ASSERT_TRUE(
        desktop_->setBackgroundImage(twoHalves("green-white.jpg", false, {30, 180, 30}, {240, 240, 240})));
    const auto stacked = frameShowing(*sideBySide + 1, [](const RgbPixels& frame) {
        return near(frame.meanOf(40, 40, 920, 230), {30, 180, 30}) &&
               near(frame.meanOf(40, 310, 920, 500), {240, 240, 240});
    });
    ASSERT_TRUE(stacked) << recorder.standardOutputSoFar();
    const std::vector<KeptFrame> between = keptFrames();
    for (std::size_t index = *sideBySide + 1; index < *stacked; ++index) {
        EXPECT_GE(between[index].timestamp, changedAt)
            << between[index].path << " was kept while the screen did not change";
        EXPECT_TRUE(showsSwayGrey(readJpeg(between[index].path)))
            << between[index].path << " shows neither picture's drawing";
    }

    // The grant is kept for the next start, readable by this user alone.
    ASSERT_TRUE(fs::exists(tokenFile()));
    EXPECT_EQ(::orvalen::testing::permissionBits(tokenFile()), 0600U);
    const std::string firstToken = TemporaryHome::readFile(tokenFile());
    EXPECT_FALSE(firstToken.empty());
    const ChildProcess::Exit firstRun = testing::quit(recorder, SIGTERM);
    EXPECT_EQ(firstRun.code, 0);
    // Every frame the compositor sent was traced; more came than were kept.
    const std::size_t received =
        testing::occurrences(firstRun.standardError, "[trace] ScreenCast: frame from node");
    const std::size_t kept = framePaths().size();
    EXPECT_GT(received, kept) << firstRun.standardError;

    // The next start restores the screen cast from the token: no dialog, and the next change is
    // captured.
    ChildProcess second = startRecorder();
    ASSERT_TRUE(second.waitForOutput("[ScreenCast] Screen cast running", kStartUpTimeout))
        << second.standardOutputSoFar();
    ASSERT_TRUE(desktop_->setBackgroundImage(twoHalves("blue-red.jpg", true, {30, 30, 200}, {200, 30, 30})));
    const auto restored = frameShowing(kept, [](const RgbPixels& frame) {
        return near(frame.meanOf(40, 40, 440, 500), {30, 30, 200}) &&
               near(frame.meanOf(520, 40, 920, 500), {200, 30, 30});
    });
    EXPECT_TRUE(restored) << second.standardOutputSoFar();
    EXPECT_EQ(desktop_->dialogsShown(), 1);
    EXPECT_NE(second.standardOutputSoFar().find("[ScreenCast] Restoring the screen cast from the kept token"),
              std::string::npos);
    EXPECT_EQ(::orvalen::testing::permissionBits(tokenFile()), 0600U);
    EXPECT_EQ(testing::quit(second, SIGTERM).code, 0);
}

TEST_F(RecorderWaylandCaptureSlow, ACancelledDialogLeavesScreenCaptureAccessMissing) {
    desktop_->refuseDialogs();
    ChildProcess recorder = startRecorder(true);
    ASSERT_TRUE(recorder.waitForOutput("[ScreenCast] Screen capture access was cancelled (response 1)",
                                       kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_EQ(desktop_->dialogsShown(), 1);
    // Capture says so, and keeps nothing.
    EXPECT_TRUE(eventually(
        [&] { return statusFile().find("\"capture\":{\"reason\":\"noAccess\"") != std::string::npos; },
        kFrameTimeout))
        << statusFile();
    EXPECT_TRUE(framePaths().empty());
    EXPECT_FALSE(fs::exists(tokenFile()));
    EXPECT_NE(recorder.standardOutputSoFar().find("[orvalen-recorder] Screen capture access not granted"),
              std::string::npos);
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

TEST_F(RecorderWaylandCaptureSlow, ADeadCompositorPausesCaptureUntilItIsBackAndLosesNothing) {
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(firstFrameKept(recorder)) << recorder.standardOutputSoFar();
    const auto captureState = [&] { return statusFile(); };
    ASSERT_TRUE(eventually(
        [&] { return captureState().find("\"capture\":{\"state\":\"running\"}") != std::string::npos; },
        kFrameTimeout));

    desktop_->killCompositor();
    ASSERT_TRUE(eventually(
        [&] {
            return captureState().find(
                       "\"capture\":{\"reason\":\"streamLost\",\"reasons\":[\"streamLost\"],\"state\":"
                       "\"paused\"}") != std::string::npos;
        },
        kFrameTimeout))
        << captureState() << "\n"
        << recorder.standardOutputSoFar();
    // Nothing kept is lost: every row has its file.
    const std::vector<std::string> kept = framePaths();
    ASSERT_FALSE(kept.empty());
    for (const std::string& path : kept) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }

    // Back without a dialog: the token restores the screen cast, and capture runs again.
    desktop_->restartCompositor();
    EXPECT_TRUE(eventually(
        [&] { return captureState().find("\"capture\":{\"state\":\"running\"}") != std::string::npos; },
        kFrameTimeout))
        << captureState() << "\n"
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(desktop_->setBackgroundImage(twoHalves("red-blue.jpg", true, {200, 30, 30}, {30, 30, 200})));
    EXPECT_TRUE(frameShowing(kept.size(), [](const RgbPixels& frame) {
        return near(frame.meanOf(40, 40, 440, 500), {200, 30, 30}) &&
               near(frame.meanOf(520, 40, 920, 500), {30, 30, 200});
    })) << recorder.standardOutputSoFar();
    EXPECT_EQ(desktop_->dialogsShown(), 1);
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

TEST_F(RecorderWaylandCaptureSlow, ARestartedPipeWirePausesCaptureUntilTheStreamIsBack) {
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(firstFrameKept(recorder)) << recorder.standardOutputSoFar();
    const auto captureState = [&] { return statusFile(); };

    desktop_->restartPipeWire();
    ASSERT_TRUE(recorder.waitForOutput("[ScreenCast] Stream lost", kFrameTimeout))
        << recorder.standardOutputSoFar();
    // Back from the token, without a dialog, capturing the next change.
    EXPECT_TRUE(eventually(
        [&] { return captureState().find("\"capture\":{\"state\":\"running\"}") != std::string::npos; },
        kFrameTimeout))
        << captureState() << "\n"
        << recorder.standardOutputSoFar();
    const std::size_t kept = framePaths().size();
    ASSERT_TRUE(desktop_->setBackgroundImage(twoHalves("red-blue.jpg", true, {200, 30, 30}, {30, 30, 200})));
    EXPECT_TRUE(frameShowing(kept, [](const RgbPixels& frame) {
        return near(frame.meanOf(40, 40, 440, 500), {200, 30, 30}) &&
               near(frame.meanOf(520, 40, 920, 500), {30, 30, 200});
    })) << recorder.standardOutputSoFar();
    EXPECT_EQ(desktop_->dialogsShown(), 1);
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

// PipeWire and WirePlumber, then the portal's back end, killed while capturing and started again a
// while later: each time capture resumes by itself within kBackWithin of the services being back,
// from the kept token, without a dialog; the outage is logged when it starts and when capture is
// back, not at every try, and never as an error.
TEST_F(RecorderWaylandCaptureSlow,
       PipeWireAndThePortalBackEndRestartedWhileCapturingAreRestoredWithoutADialog) {
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(firstFrameKept(recorder)) << recorder.standardOutputSoFar();

    // PipeWire goes; the back end stays, cut off from it, until its service restarts it with
    // PipeWire.
    ASSERT_TRUE(pipeWireAndBackEndRestarted(recorder));
    EXPECT_TRUE(keptWithinBackDeadline(
        recorder, twoHalves("red-blue.jpg", true, {200, 30, 30}, {30, 30, 200}), [](const RgbPixels& frame) {
            return near(frame.meanOf(40, 40, 440, 500), {200, 30, 30}) &&
                   near(frame.meanOf(520, 40, 920, 500), {30, 30, 200});
        }));

    // The back end alone goes, and comes back.
    desktop_->killPortalBackEnd();
    ASSERT_TRUE(eventually(
        [&] { return testing::occurrences(recorder.standardOutputSoFar(), "[ScreenCast] Stream lost") == 2; },
        kFrameTimeout))
        << recorder.standardOutputSoFar();
    std::this_thread::sleep_for(::orvalen::testing::paced(kOutage));
    desktop_->restartPortalBackEnd();
    EXPECT_TRUE(keptWithinBackDeadline(recorder,
                                       twoHalves("green-white.jpg", false, {30, 180, 30}, {240, 240, 240}),
                                       [](const RgbPixels& frame) {
                                           return near(frame.meanOf(40, 40, 920, 230), {30, 180, 30}) &&
                                                  near(frame.meanOf(40, 310, 920, 500), {240, 240, 240});
                                       }));

    EXPECT_EQ(desktop_->dialogsShown(), 1);
    const std::string& output = recorder.standardOutputSoFar();
    EXPECT_EQ(testing::occurrences(output, "[ScreenCast] Restoring the screen cast from the kept token"), 2U)
        << output;
    EXPECT_EQ(testing::occurrences(output, "[ScreenCast] Screen cast back after"), 2U) << output;
    EXPECT_EQ(testing::occurrences(output, "ERROR"), 0U) << output;
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

// PipeWire restarted under a back end that is not restarted with it (xdg-desktop-portal-wlr 0.7 does
// not connect to a new PipeWire): the recorder finds the back end among no PipeWire clients, keeps
// the restore token for a back end that is, and says what to run, in the log, the status file (`top`)
// and `status`. It used to spend the token on that back end, wait for the answer of a dialog that was
// not open while every surface said it restores the screen cast by itself, and need a new dialog
// after the restart. Restarted, the back end restores the screen cast from the token, with no dialog.
TEST_F(RecorderWaylandCaptureSlow, ABackEndLeftWithoutPipeWireKeepsTheTokenAndTheRecorderSaysToRestartIt) {
    const std::string restart = "systemctl --user restart xdg-desktop-portal-wlr";
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(firstFrameKept(recorder)) << recorder.standardOutputSoFar();
    desktop_->killPipeWire();
    ASSERT_TRUE(recorder.waitForOutput("[ScreenCast] Stream lost", kFrameTimeout))
        << recorder.standardOutputSoFar();
    desktop_->startPipeWireAgain();
    ASSERT_TRUE(recorder.waitForOutput(
        "[ScreenCast] The portal's back end (xdg-desktop-portal-wlr) is not connected to PipeWire",
        kFrameTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_NE(recorder.standardOutputSoFar().find("restart it: " + restart), std::string::npos);
    const fs::path statusFile = home_.orvalenFolder() / "pipeline-status.json";
    EXPECT_TRUE(eventually(
        [&] {
            return fs::exists(statusFile) &&
                   TemporaryHome::readFile(statusFile).find("\"remedy\":\"" + restart + "\"") !=
                       std::string::npos;
        },
        kFrameTimeout))
        << (fs::exists(statusFile) ? TemporaryHome::readFile(statusFile) : std::string("no status file"));
    const std::string said = statusSays();
    EXPECT_NE(said.find("Run " + restart + " in a terminal"), std::string::npos) << said;
    EXPECT_EQ(recorder.standardOutputSoFar().find("[ScreenCast] The portal has not answered yet"),
              std::string::npos)
        << "nothing was asked of a back end that cannot answer\n"
        << recorder.standardOutputSoFar();

    desktop_->restartPortalBackEnd();
    ASSERT_TRUE(recorder.waitForOutput("[ScreenCast] Screen cast back after", kFrameTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_TRUE(keptWithinBackDeadline(
        recorder, twoHalves("red-blue.jpg", true, {200, 30, 30}, {30, 30, 200}), [](const RgbPixels& frame) {
            return near(frame.meanOf(40, 40, 440, 500), {200, 30, 30}) &&
                   near(frame.meanOf(520, 40, 920, 500), {30, 30, 200});
        }));
    EXPECT_EQ(desktop_->dialogsShown(), 1) << "restored from the kept token: no dialog";
    EXPECT_EQ(recorder.standardOutputSoFar().find("Screen capture access was"), std::string::npos)
        << recorder.standardOutputSoFar();
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

// The portal's back end gone, with nothing on the bus to start it again (no service activates its
// name): the log, the status file (`top`), `status` and the Trust Console name it as not running,
// with the command that starts it, where they said "Orvalen reconnects by itself" and nothing of the
// back end. Started again, it restores the screen cast from the kept token, without a dialog, and
// the words go.
TEST_F(RecorderWaylandCaptureSlow, APortalBackEndThatIsNotRunningIsNamedWithTheCommandThatStartsIt) {
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(firstFrameKept(recorder)) << recorder.standardOutputSoFar();
    desktop_->killPortalBackEnd();
    ASSERT_TRUE(recorder.waitForOutput(
        "[ScreenCast] The portal's back end (xdg-desktop-portal-wlr) is not running", kFrameTimeout))
        << recorder.standardOutputSoFar();
    // The program as it ran (its links resolved).
    const std::string start =
        "setsid -f " + fs::canonical(HeadlessWaylandDesktop::portalBackEndProgram()).string();
    EXPECT_NE(recorder.standardOutputSoFar().find("start it: " + start), std::string::npos)
        << recorder.standardOutputSoFar();
    const auto statusFileSays = [&](const std::string& text) {
        return statusFile().find(text) != std::string::npos;
    };
    EXPECT_TRUE(eventually([&] { return statusFileSays("\"remedy\":\"" + start + "\""); }, kFrameTimeout))
        << statusFile();
    const std::string said = statusSays();
    EXPECT_NE(said.find("xdg-desktop-portal-wlr, is not running"), std::string::npos) << said;
    EXPECT_NE(said.find("Run " + start + " in a terminal"), std::string::npos) << said;
    EXPECT_EQ(said.find("reconnects by itself"), std::string::npos) << said;

    desktop_->restartPortalBackEnd();
    ASSERT_TRUE(recorder.waitForOutput("[ScreenCast] Screen cast back after", kFrameTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_TRUE(eventually([&] { return !statusFileSays("\"remedy\""); }, kFrameTimeout)) << statusFile();
    EXPECT_EQ(desktop_->dialogsShown(), 1) << "restored from the kept token: no dialog";
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

// This portal's back end hands over one monitor a session and reports each at 0,0: a second one the
// person chooses gets a display id of its own, from its connector, and keeps it across restarts.
TEST_F(RecorderWaylandCaptureSlow, EachMonitorChosenKeepsADisplayIdOfItsOwnAcrossRestarts) {
    const auto displayIds = [&] {
        return queryRows(database(), "SELECT display_id FROM frames ORDER BY timestamp");
    };
    std::string first;
    {
        ChildProcess recorder = startRecorder();
        ASSERT_TRUE(firstFrameKept(recorder)) << recorder.standardOutputSoFar();
        first = displayIds().front();
        EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
    }
    ASSERT_TRUE(desktop_->addOutput());
    const std::string second = "HEADLESS-2";
    // The same size as the first: place and size cannot tell them apart.
    ASSERT_TRUE(
        desktop_->swaymsg({"output", second, "resolution", "1920x1080", "bg", "#c81e1e", "solid_color"}));
    // The person chooses the new monitor in the portal's dialog.
    fs::remove(tokenFile());
    desktop_->answerDialogs(second, 0s);
    const auto showsRed = [](const RgbPixels& frame) {
        return near(frame.meanOf(10, 10, frame.widthPx - 10, frame.heightPx - 10), {0xc8, 0x1e, 0x1e});
    };
    std::string secondId;
    {
        // The monitor is red before the start, whose first frame is kept whatever it shows, so the
        // count is taken first: red drawn again is no change once that frame is in.
        const std::size_t kept = framePaths().size();
        ChildProcess recorder = startRecorder();
        ASSERT_TRUE(recorder.waitForOutput("[StreamCapture] Started", kStartUpTimeout))
            << recorder.standardOutputSoFar();
        const auto index = keptShowing(recorder, kept, showsRed, kFrameTimeout, second);
        ASSERT_TRUE(index) << recorder.standardOutputSoFar();
        secondId = displayIds()[*index];
        EXPECT_NE(secondId, first);
        EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
    }
    // Restored from its token: the same monitor, the same id, no dialog. Two solid colours hash
    // alike (red to blue is no change), so the monitor turns blue before the start, whose first
    // frame is kept whatever it shows; drawn anew should the compositor's first frame come before
    // the stream has a buffer for it.
    const std::size_t kept = framePaths().size();
    ASSERT_TRUE(desktop_->swaymsg({"output", second, "bg", "#1e1ec8", "solid_color"}));
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(recorder.waitForOutput("[StreamCapture] Started", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    const auto index = keptShowing(
        recorder, kept,
        [](const RgbPixels& frame) {
            return near(frame.meanOf(10, 10, frame.widthPx - 10, frame.heightPx - 10), {0x1e, 0x1e, 0xc8});
        },
        kFrameTimeout, second);
    ASSERT_TRUE(index) << recorder.standardOutputSoFar();
    EXPECT_EQ(displayIds()[*index], secondId);
    EXPECT_EQ(desktop_->dialogsShown(), 2);
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

// The second monitor, the one chosen, keeps its display id when its screen cast is lost and comes
// back: PipeWire and WirePlumber, then the portal's back end restarted under it. The restore from
// the token hands over the same monitor, and its frames go on under the id they had.
TEST_F(RecorderWaylandCaptureSlow, TheMonitorChosenKeepsItsDisplayIdThroughAnOutage) {
    ASSERT_TRUE(desktop_->addOutput());
    const std::string second = "HEADLESS-2";
    // The same size as the first, which stays in sight too: place and size cannot tell them apart.
    ASSERT_TRUE(
        desktop_->swaymsg({"output", second, "resolution", "1920x1080", "bg", "#c81e1e", "solid_color"}));
    desktop_->answerDialogs(second, 0s);
    ChildProcess recorder = startRecorder();
    const auto index = keptShowing(
        recorder, 0,
        [](const RgbPixels& frame) {
            return near(frame.meanOf(10, 10, frame.widthPx - 10, frame.heightPx - 10), {0xc8, 0x1e, 0x1e});
        },
        kFrameTimeout, second);
    ASSERT_TRUE(index) << recorder.standardOutputSoFar();
    const auto displayIds = [&] {
        return queryRows(database(), "SELECT display_id FROM frames ORDER BY timestamp");
    };
    const std::string secondId = displayIds()[*index];

    ASSERT_TRUE(pipeWireAndBackEndRestarted(recorder));
    const auto back = keptWithinBackDeadline(
        recorder, twoHalves("red-blue.jpg", true, {200, 30, 30}, {30, 30, 200}),
        [](const RgbPixels& frame) {
            return near(frame.meanOf(40, 40, 440, 500), {200, 30, 30}) &&
                   near(frame.meanOf(520, 40, 920, 500), {30, 30, 200});
        },
        second);
    ASSERT_TRUE(back);
    EXPECT_EQ(displayIds()[*back], secondId);
    const std::vector<std::string> ids = queryRows(database(), "SELECT DISTINCT display_id FROM frames");
    EXPECT_EQ(ids, std::vector<std::string>{secondId});
    EXPECT_EQ(desktop_->dialogsShown(), 1);
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

// A nearly flat desktop: the background's colour everywhere but for the date at the left of its bar
// and a seconds clock at the right. The clock's seconds are no change, and make no churn; the
// Trust Console opened over the desktop is one.
TEST_F(RecorderWaylandCaptureSlow, ASecondsClockOnAFlatDesktopIsNoChangeButAWindowOpenedIs) {
    HeadlessWaylandDesktop::Options options;
    options.bar =
        HeadlessWaylandDesktop::Options::Bar{"Mon 24 Dec 2026", "while date +%H:%M:%S; do sleep 1; done", 24};
    desktop_.reset();
    desktop_.emplace(options);
    // Where the bar's texts are, in a kept frame (half the output's size): the rest is flat.
    const std::array<int, 4> date{0, 0, 200, 24};
    const std::array<int, 4> clock{840, 0, 960, 24};
    // Qt on Wayland: the first start opens the console, which is closed to show the desktop.
    ChildProcess recorder = startRecorder(true);
    ASSERT_TRUE(recorder.waitForOutput("[StreamCapture] Started", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(eventually([&] { return desktop_->swaymsg({"[app_id=orvalen] kill"}); }, kFrameTimeout));
    const auto showsTheDesktop = [](const RgbPixels& frame) {
        return near(frame.meanOf(100, 100, 860, 500), {0x33, 0x66, 0x99});
    };
    // The closing's last frame: the desktop alone, flat but for the bar's texts (no title, no
    // border). Frames of the closing itself, a busy machine's late ones included, come before it.
    const auto closed = frameShowing(0, [&](const RgbPixels& frame) {
        return flatBut(frame, {0x33, 0x66, 0x99}, {date, clock});
    });
    ASSERT_TRUE(closed) << recorder.standardOutputSoFar();

    // Then only the clock moves: capture judges a frame of each of its seconds and keeps none.
    const std::size_t judged = framesJudged(recorder);
    EXPECT_TRUE(eventually([&] { return framesJudged(recorder) >= judged + kClockFrames; },
                           std::chrono::seconds(2 * kClockFrames)))
        << recorder.standardErrorSoFar();
    const std::vector<std::string> kept = framePaths();
    const RgbPixels desktop = readJpeg(kept[*closed]);
    for (std::size_t index = *closed + 1; index < kept.size(); ++index) {
        const RgbPixels frame = readJpeg(kept[index]);
        const bool clockOnly = flatBut(frame, {0x33, 0x66, 0x99}, {date, clock}) &&
                               near(frame.meanOf(date[0], date[1], date[2], date[3]),
                                    desktop.meanOf(date[0], date[1], date[2], date[3]));
        ADD_FAILURE() << kept[index] << " was kept after the closed desktop " << kept[*closed] << ": "
                      << (clockOnly ? "it shows that desktop but for its clock, whose seconds are no change"
                                    : "it differs from that desktop where nothing moved");
    }
    EXPECT_EQ(recorder.standardOutputSoFar().find("High churn"), std::string::npos);

    // The running recorder opens its window again when signalled: kept.
    ASSERT_EQ(::kill(recorder.pid(), SIGUSR1), 0);
    EXPECT_TRUE(frameShowing(kept.size(), [&](const RgbPixels& frame) { return !showsTheDesktop(frame); }))
        << recorder.standardOutputSoFar();
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

// A terminal of about a quarter of the screen whose text changes, dark and then light, shown as
// the compositor's background: every new listing is kept, though the hash alone barely moves.
TEST_F(RecorderWaylandCaptureSlow, TextThatChangesInAWindowIsKeptOnDarkAndLightThemes) {
    using ::orvalen::testing::DesktopPicture;
    using ::orvalen::testing::TerminalWindow;
    const auto screenWith = [](int listing) {
        const ::orvalen::testing::TerminalTheme theme =
            listing < 2 ? ::orvalen::testing::kDarkTerminal : ::orvalen::testing::kLightTerminal;
        TerminalWindow window{
            200, 150, 120, 35, theme, ::orvalen::testing::listingLines(listing, 24), std::pair{2, 24}};
        window.lines.emplace_back("$ ");
        DesktopPicture picture(1920, 1080, {0x33, 0x66, 0x99});
        return picture.terminal(window);
    };
    // How far a kept frame's terminal is from a picture's, in mean grey levels a channel.
    const auto distance = [](const RgbPixels& frame, const DesktopPicture& picture) {
        const capture::BgraImage expected = picture.halvedFrame();
        long long sum = 0;
        long long count = 0;
        for (int y = 85; y < 310; ++y) {
            for (int x = 100; x < 460; ++x) {
                for (int channel = 0; channel < 3; ++channel) {
                    const int shown =
                        frame.rgb[(static_cast<std::size_t>(y) * frame.widthPx + x) * 3 + channel];
                    const int drawn =
                        expected
                            .pixels[(static_cast<std::size_t>(y) * expected.widthPx + x) * 4 + (2 - channel)];
                    sum += std::abs(shown - drawn);
                    ++count;
                }
            }
        }
        return static_cast<double>(sum) / static_cast<double>(count);
    };
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(recorder.waitForOutput("[StreamCapture] Started", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    std::optional<DesktopPicture> previous;
    for (int listing = 0; listing < 4; ++listing) {
        SCOPED_TRACE(listing);
        const DesktopPicture picture = screenWith(listing);
        const fs::path file = desktop_->sharedFolder() / ("listing-" + std::to_string(listing) + ".jpg");
        ::orvalen::testing::writeJpeg(file, picture.pixels());
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        const std::size_t kept = framePaths().size();
        ASSERT_TRUE(desktop_->setBackgroundImage(file));
        const auto shown = frameShowing(kept, [&](const RgbPixels& frame) {
            const double fromThis = distance(frame, picture);
            return fromThis < 6 && (!previous || fromThis < distance(frame, *previous));
        });
        EXPECT_TRUE(shown) << "listing " << listing << " was not kept\n" << recorder.standardOutputSoFar();
        previous = picture;
    }
    EXPECT_EQ(recorder.standardOutputSoFar().find("High churn"), std::string::npos);
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

// A token of the portal's form that it never gave (its permission store was reset, say), and one
// not of its form at all (the file changed by hand).
constexpr const char* kUnknownToken = "0b1e5c8e-7d2f-4c1a-9e3b-5a6f7d8e9c0b";
constexpr const char* kMalformedToken = "a-token-this-portal-never-gave";

TEST_F(RecorderWaylandCaptureSlow, ASpentTokenBringsBackOneDialogThatStaysUntilThePersonAnswers) {
    {
        ChildProcess first = startRecorder();
        ASSERT_TRUE(firstFrameKept(first)) << first.standardOutputSoFar();
        EXPECT_EQ(testing::quit(first, SIGTERM).code, 0);
    }
    // A token the portal no longer knows (spent by a try that never ended, or its permission store
    // was reset): the portal asks instead of restoring. The person takes longer than a restore
    // waits; that dialog stays until they answer, no second one opens, and the answer starts capture.
    std::ofstream(tokenFile(), std::ios::trunc) << kUnknownToken;
    desktop_->answerDialogs(HeadlessWaylandDesktop::kOutputName, 12s);
    const std::size_t kept = framePaths().size();
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(recorder.waitForOutput(
        "[ScreenCast] The portal has not answered yet: it may be asking in its dialog", 30s))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(recorder.waitForOutput("[ScreenCast] Screen cast running", 30s))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(recorder.waitForOutput("Permission recheck: screen capture access granted", 10s))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(desktop_->setBackgroundImage(twoHalves("red-blue.jpg", true, {200, 30, 30}, {30, 30, 200})));
    EXPECT_TRUE(frameAfter(kept)) << recorder.standardOutputSoFar();
    // The first start's dialog and the one answered.
    EXPECT_EQ(desktop_->dialogsShown(), 2);
    EXPECT_NE(TemporaryHome::readFile(tokenFile()), kUnknownToken);
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

TEST_F(RecorderWaylandCaptureSlow, ATokenThePortalRejectsIsDroppedAndThePersonAskedAgain) {
    {
        ChildProcess first = startRecorder();
        ASSERT_TRUE(firstFrameKept(first)) << first.standardOutputSoFar();
        EXPECT_EQ(testing::quit(first, SIGTERM).code, 0);
    }
    std::ofstream(tokenFile(), std::ios::trunc) << kMalformedToken;
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(recorder.waitForOutput("[ScreenCast] The portal rejected the kept token", 30s))
        << recorder.standardOutputSoFar();
    // The start-up's restore or its request, whichever the answer reaches first, starts capture.
    ASSERT_TRUE(recorder.waitForOutput("[StreamCapture] Started", 30s)) << recorder.standardOutputSoFar();
    EXPECT_EQ(desktop_->dialogsShown(), 2);
    EXPECT_NE(TemporaryHome::readFile(tokenFile()), kMalformedToken);
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

}  // namespace
}  // namespace orvalen::app

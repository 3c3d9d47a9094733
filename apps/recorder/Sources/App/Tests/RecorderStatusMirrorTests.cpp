// RecorderStatusMirrorTests.cpp: the recorder's one state and every surface that says it, without a
// display, a tray or a bridge. Each event of the table changes the facts as the delegate's parts
// report them; the words of every surface are then read from what the mirror told it: the tray's
// status row and tooltip (the real menu model's presentation), Health's cards and the first-run
// page (the real view model and presenters), pipeline-status.json (encoded and decoded as the
// export writes it), `top` (the query tool's screen of that file) and `status` (its diagnosis).
#include <App/Surfaces/RecorderStatusMirror.h>

#include "DelegateFakes.h"

#include <ConsolePages/ConsoleSettingsStore.port.h>
#include <ConsolePages/ConsoleViewModel.h>
#include <ConsolePages/HealthPagePresenter.h>
#include <ConsolePages/OnboardingPresenter.h>
#include <ConsolePages/RecorderControls.h>
#include <Lib/StatusReport.h>
#include <Lib/StatusUseCase.h>
#include <Lib/TopScreen.h>
#include <RecorderTestSupport/ScopedLogCapture.h>
#include <Setup/BootstrapperError.h>
#include <Status/Tests/RecordingFacts.h>
#include <Status/TrayPresentation.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

using capture::PauseReason;
using status::RecorderFacts;
using TrayStatus = status::TrayController::Status;

class SettingsInMemory final : public console::ConsoleSettingsStore {
public:
    std::optional<std::string> string(const std::string& key) const override {
        const auto found = values_.find(key);
        return found == values_.end() ? std::nullopt : std::optional(found->second);
    }
    void setString(const std::string& key, const std::string& value) override { values_[key] = value; }
    void remove(const std::string& key) override { values_.erase(key); }

private:
    std::map<std::string, std::string> values_;
};

// What every surface says of one state.
struct SurfaceWords {
    std::string fileState;
    std::optional<std::string> fileReason;
    std::string topCapture;  // the Capture line of `top` and the line under it
    std::string statusCode;  // `status`'s diagnosis
    std::string trayStatus;
    std::string tooltip;  // its first line
    std::string healthRecording;
    std::string healthAnalysis;
    std::string firstRunCapture;
    std::string firstRunAnalysis;
    std::string statusMonitors = {};  // `status`'s line of the monitors not recorded, while there are some
};

class RecorderStatusMirrorTest : public ::testing::Test {
protected:
    RecorderStatusMirrorTest() : viewModel_(settings_, console::RecommendedSetupProbes{}) {
        mirror_.showOn(&tray_, &monitor_);
    }

    // A recorder that records one display with analysis ready: where every event starts.
    void recordNormally() {
        mirror_.update([](RecorderFacts& facts) {
            facts = status::testing::recordingFacts();
            facts.framesWaiting = 3;
        });
    }

    SurfaceWords words() {
        SurfaceWords words;
        // pipeline-status.json, as the export writes it and the query tool reads it.
        statusfiles::PipelineSnapshot snapshot;
        snapshot.updatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1797389786));
        snapshot.capture = monitor_.capture;
        snapshot.queue.waitingFrames = monitor_.recorder->framesWaiting;
        const auto read = statusfiles::PipelineSnapshot::decode(snapshot.encode());
        EXPECT_TRUE(read.has_value());
        words.fileState = read->capture.state;
        words.fileReason = read->capture.reason;
        const std::string screen =
            query::renderTopScreen(*read, std::chrono::seconds(2), read->updatedAt, "2:07 PM");
        const std::size_t start = screen.find("  Capture:");
        words.topCapture = screen.substr(start, screen.find("  Analysis:") - start);
        query::OperationalMetrics metrics;
        metrics.totalFrames = 200;
        metrics.pendingFrames = 3;
        metrics.framesLast5Min = 40;
        metrics.observationsLast5Min = 12;
        metrics.totalObservations = 150;
        words.statusCode = *query::StatusUseCase::computeDiagnosis(metrics, {.capture = read->capture}).code;
        query::StatusData status;
        status.monitorsNotRecorded = read->capture.monitorsNotRecorded;
        words.statusMonitors = query::monitorsNotRecordedLine(status).value_or("");

        // The tray, as the menu model presents what the mirror told it.
        status::TrayState tray;
        tray.recorder = *tray_.recorder;
        const status::TrayPresentation look = status::presentTray(tray);
        words.trayStatus = look.statusRow;
        words.tooltip = look.tooltip.substr(0, look.tooltip.find('\n'));

        // Health and the first-run page, from the real view model.
        const console::HealthPageState health = console::healthPageState(viewModel_);
        words.healthRecording = health.recordingValue;
        words.healthAnalysis = health.analysisValue;
        const console::WarmingUpTexts firstRun = console::warmingUpTexts(viewModel_);
        words.firstRunCapture = firstRun.rows.at(0).title;
        words.firstRunAnalysis = firstRun.rows.at(1).title;
        return words;
    }

    ::orvalen::testing::ScopedLogCapture log_;
    testing::Journal journal_;
    testing::RecordingTray tray_{journal_};
    testing::RecordingPipelineMonitor monitor_{journal_};
    SettingsInMemory settings_;
    console::ConsoleViewModel viewModel_;
    RecorderStatusMirror mirror_{viewModel_};
};

struct EventCase {
    const char* event;
    std::function<void(RecorderFacts&)> change;
    SurfaceWords expected;
};

TEST_F(RecorderStatusMirrorTest, EveryEventIsToldAlikeOnEverySurface) {
    const auto add = [](PauseReason reason) {
        return [reason](RecorderFacts& facts) { facts.pauseReasons.insert(reason); };
    };
    const EventCase cases[] = {
        {"recording with analysis ready",
         [](RecorderFacts&) {},
         {"running", std::nullopt, "  Capture:   running\n", "HEALTHY", "Recording normally",
          "Orvalen: Recording normally", "Recording", "Available", "Screen capture running",
          "Analysis available"}},
        {"the user pauses",
         add(PauseReason::user),
         {"paused", "user", "  Capture:   paused (user)\n             you paused recording\n", "NO_CAPTURE",
          "Paused by you", "Orvalen: Paused by you", "Paused by you", "Available",
          "Screen capture: Paused by you (Choose Resume Recording to record again)", "Analysis available"}},
        {"the screen locks",
         add(PauseReason::screenLock),
         {"paused", "screenLock", "  Capture:   paused (screenLock)\n             the screen is locked\n",
          "NO_CAPTURE", "Paused: screen locked", "Orvalen: Paused: screen locked", "Paused: screen locked",
          "Available", "Screen capture: Paused: screen locked (Recording resumes when you unlock the screen)",
          "Analysis available"}},
        {"the computer sleeps",
         add(PauseReason::sleep),
         {"paused", "sleep", "  Capture:   paused (sleep)\n             the computer is asleep\n",
          "NO_CAPTURE", "Paused: computer asleep", "Orvalen: Paused: computer asleep", "Paused: asleep",
          "Available", "Screen capture: Paused: computer asleep (Recording resumes when the computer wakes)",
          "Analysis available"}},
        {"backpressure",
         [](RecorderFacts& facts) {
             facts.pauseReasons.insert(PauseReason::backpressure);
             facts.framesWaiting = 204;
         },
         {"paused", "backpressure",
          "  Capture:   paused (backpressure)\n             frames wait for analysis; recording resumes by "
          "itself\n",
          "BACKPRESSURE", "Paused: analysis catching up", "Orvalen: Paused: analysis catching up",
          "Paused: analysis catching up", "Available",
          "Screen capture: Paused: analysis catching up (204 frames wait for analysis; resumes by itself)",
          "Analysis available"}},
        {"the disk is full",
         [](RecorderFacts& facts) {
             facts.pauseReasons.insert(PauseReason::diskFull);
             facts.diskRoom = status::DiskRoomShortage{12'000'000, 250'000'000};
         },
         {"paused", "diskFull",
          "  Capture:   paused (diskFull)\n             the disk is full; recording resumes by itself when "
          "there is room\n             needs 250 MB free on the disk of ~/.orvalen; 12 MB free now\n",
          "NO_CAPTURE", "Paused: disk full", "Orvalen: Paused: disk full", "Paused: disk full", "Available",
          "Screen capture: Paused: disk full (Needs 250 MB free, 12 MB now; resumes by itself)",
          "Analysis available"}},
        {"the stream is lost",
         [](RecorderFacts& facts) { facts.streamLost = true; },
         {"paused", "streamLost",
          "  Capture:   paused (streamLost)\n             the screen's stream was lost; Orvalen reconnects "
          "by itself\n",
          "NO_CAPTURE", "Paused: screen capture lost", "Orvalen: Paused: screen capture lost",
          "Paused: capture lost", "Available",
          "Screen capture: Paused: screen capture lost (Orvalen reconnects by itself)",
          "Analysis available"}},
        // PipeWire restarted under a portal back end that does not connect to it again: it does not
        // come back by itself, and every surface says what to run instead of "reconnects by itself".
        {"the stream is lost and the portal's back end must be restarted",
         [](RecorderFacts& facts) {
             facts.streamLost = true;
             facts.streamRemedy = capture::ScreenRemedy{"The portal's back end lost PipeWire.",
                                                        "systemctl --user restart xdg-desktop-portal-wlr"};
         },
         {"paused", "streamLost",
          "  Capture:   paused (streamLost)\n             the screen's stream was lost; run systemctl --user "
          "restart xdg-desktop-portal-wlr\n             The portal's back end lost PipeWire.\n",
          "NO_CAPTURE", "Paused: screen capture lost", "Orvalen: Paused: screen capture lost",
          "Paused: capture lost", "Available",
          "Screen capture: Paused: screen capture lost (Run systemctl --user restart xdg-desktop-portal-wlr)",
          "Analysis available"}},
        // Recording goes on for the monitors the screen cast shares; the others are named.
        {"a monitor is not recorded",
         [](RecorderFacts& facts) { facts.monitorsNotRecorded = {"HEADLESS-2"}; },
         {"running", std::nullopt,
          "  Capture:   running\n             HEADLESS-2 is not recorded: choose the monitors again in "
          "Orvalen "
          "(tray or Health)\n",
          "HEALTHY", "Recording normally", "Orvalen: Recording normally", "Recording", "Available",
          "Screen capture running; HEADLESS-2 is not recorded", "Analysis available",
          "Monitors: HEADLESS-2 is not recorded: choose the monitors again in Orvalen (tray or Health)"}},
        {"two monitors are not recorded, one of them unnamed",
         [](RecorderFacts& facts) {
             facts.monitorsNotRecorded = {"HEADLESS-2", ""};
         },
         {"running", std::nullopt,
          "  Capture:   running\n             2 monitors are not recorded: choose the monitors again in "
          "Orvalen "
          "(tray or Health)\n",
          "HEALTHY", "Recording normally", "Orvalen: Recording normally", "Recording", "Available",
          "Screen capture running; 2 monitors are not recorded", "Analysis available",
          "Monitors: 2 monitors are not recorded: choose the monitors again in Orvalen (tray or Health)"}},
        {"access is missing",
         [](RecorderFacts& facts) {
             facts.access = RecorderFacts::Access::missing;
             facts.captures = 0;
         },
         {"paused", "noAccess",
          "  Capture:   paused (noAccess)\n             screen capture access is missing\n", "NO_CAPTURE",
          "Action needed", "Orvalen: Action needed", "Not recording", "Available",
          "Screen capture: Action needed (Grant screen capture access)", "Analysis available"}},
        {"the desktop's dialog was cancelled",
         [](RecorderFacts& facts) {
             facts.access = RecorderFacts::Access::cancelled;
             facts.captures = 0;
         },
         {"paused", "noAccess",
          "  Capture:   paused (noAccess)\n             screen capture access is missing\n", "NO_CAPTURE",
          "Action needed", "Orvalen: Action needed", "Not recording", "Available",
          "Screen capture: Action needed (Screen sharing was cancelled: choose Ask Again)",
          "Analysis available"}},
        {"no display",
         [](RecorderFacts& facts) {
             facts.captures = 0;
             facts.displayProblem = "No displays found";
         },
         {"paused", "noDisplay",
          "  Capture:   paused (noDisplay)\n             no display is being recorded\n", "NO_CAPTURE",
          "Not recording: no display", "Orvalen: Not recording: no display", "Not recording", "Available",
          "Screen capture: Not recording: no display (No displays found)", "Analysis available"}},
        {"the runtime files are downloading",
         [](RecorderFacts& facts) {
             facts.runtime = RecorderFacts::Runtime::preparing;
             facts.analysisStarted = facts.bridgeReady = false;
             facts.runtimeProgress = "Downloading gliner-ner...";
         },
         {"running", std::nullopt, "  Capture:   running\n", "HEALTHY", "Recording; analysis being set up",
          "Orvalen: Recording; analysis being set up", "Recording", "Setting up", "Screen capture running",
          "Analysis being set up: Downloading gliner-ner..."}},
        {"the runtime files are missing",
         [](RecorderFacts& facts) {
             facts.runtime = RecorderFacts::Runtime::failed;
             facts.analysisStarted = facts.bridgeReady = false;
             facts.runtimeFilesMissing =
                 runtimeFilesMissingText(std::make_exception_ptr(setup::BootstrapperError::noRuntimeFiles(
                     "https://assets.orvalen.invalid/runtime/python.tar.gz")));
         },
         {"running", std::nullopt, "  Capture:   running\n", "HEALTHY",
          "Capture running \u2014 analysis unavailable",
          "Orvalen: Capture running \u2014 analysis unavailable", "Recording", "Unavailable",
          "Screen capture running",
          "This build has no runtime files to fetch: scripts/run could not make them (it could not reach "
          "their "
          "sources). Run scripts/run again when you are online."}},
        {"the Python environment failed",
         [](RecorderFacts& facts) {
             facts.runtime = RecorderFacts::Runtime::failed;
             facts.analysisStarted = facts.bridgeReady = false;
         },
         {"running", std::nullopt, "  Capture:   running\n", "HEALTHY",
          "Capture running \u2014 analysis unavailable",
          "Orvalen: Capture running \u2014 analysis unavailable", "Recording", "Unavailable",
          "Screen capture running",
          "Analysis unavailable: The Python environment could not be set up; the recorder's log says why."}},
        {"the bridge died",
         [](RecorderFacts& facts) {
             facts.bridgeReady = false;
             facts.bridgeDied = true;
         },
         {"running", std::nullopt, "  Capture:   running\n", "HEALTHY", "Recording; analysis restarting",
          "Orvalen: Recording; analysis restarting", "Recording", "Restarting", "Screen capture running",
          "Analysis restarting: The analysis model stopped; Orvalen restarts it. Frames wait for it "
          "meanwhile."}},
        // Before the start-up has asked for access nothing is recorded yet, and nothing is wrong.
        {"the recorder starts",
         [](RecorderFacts& facts) {
             facts.startUpReachedCapture = false;
             facts.access = RecorderFacts::Access::unknown;
             facts.captures = 0;
         },
         {"paused", "noDisplay",
          "  Capture:   paused (noDisplay)\n             no display is being recorded\n", "NO_CAPTURE",
          "Starting up", "Orvalen: Starting up", "Starting", "Available", "Screen capture starting",
          "Analysis available"}},
        {"an error stops recording",
         [](RecorderFacts& facts) { facts.stoppingError = "The database could not be opened"; },
         {"paused", "noDisplay",
          "  Capture:   paused (noDisplay)\n             no display is being recorded\n", "NO_CAPTURE",
          "Action needed", "Orvalen: Action needed", "Stopped", "Available",
          "Screen capture: Action needed (The database could not be opened)", "Analysis available"}},
        {"locked while paused by the user",
         [](RecorderFacts& facts) {
             facts.pauseReasons.insert(PauseReason::user);
             facts.pauseReasons.insert(PauseReason::screenLock);
         },
         {"paused", "user",
          "  Capture:   paused (user)\n             you paused recording\n             also screenLock: the "
          "screen is "
          "locked\n",
          "NO_CAPTURE", "Paused by you", "Orvalen: Paused by you", "Paused by you", "Available",
          "Screen capture: Paused by you (Choose Resume Recording to record again)", "Analysis available"}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.event);
        recordNormally();
        mirror_.update(c.change);
        const SurfaceWords got = words();
        EXPECT_EQ(got.fileState, c.expected.fileState);
        EXPECT_EQ(got.fileReason, c.expected.fileReason);
        EXPECT_EQ(got.topCapture, c.expected.topCapture);
        EXPECT_EQ(got.statusCode, c.expected.statusCode);
        EXPECT_EQ(got.trayStatus, c.expected.trayStatus);
        EXPECT_EQ(got.tooltip, c.expected.tooltip);
        EXPECT_EQ(got.healthRecording, c.expected.healthRecording);
        EXPECT_EQ(got.healthAnalysis, c.expected.healthAnalysis);
        EXPECT_EQ(got.firstRunCapture, c.expected.firstRunCapture);
        EXPECT_EQ(got.firstRunAnalysis, c.expected.firstRunAnalysis);
        EXPECT_EQ(got.statusMonitors, c.expected.statusMonitors);
        // Each event's end brings every surface back to recording.
        recordNormally();
        EXPECT_EQ(words().fileState, "running");
        EXPECT_EQ(words().trayStatus, "Recording normally");
    }
}

// Frames that wait for analysis which cannot run: nothing analyses them, so capture does not resume
// by itself, and every surface says what ends it: the log's state line, the status file (and so
// `top` and `status`), the tray and Health.
TEST_F(RecorderStatusMirrorTest, APauseForFramesThatWaitForAnalysisThatCannotRunSaysWhatEndsItEverywhere) {
    const auto runtimeFailed = [](RecorderFacts& facts) {
        facts.runtime = RecorderFacts::Runtime::failed;
        facts.analysisStarted = facts.bridgeReady = false;
    };
    const struct {
        const char* cause;
        std::function<void(RecorderFacts&)> change;
        std::string until;
        std::string trayStatus;
        std::string trayDetail;
    } cases[] = {
        {"this build has no runtime files (offline at scripts/run)",
         [&](RecorderFacts& facts) {
             runtimeFailed(facts);
             facts.runtimeFilesMissing = runtimeFilesMissingText(std::make_exception_ptr(
                 setup::BootstrapperError::noRuntimeFiles("https://assets.orvalen.invalid/linux/")));
             facts.buildHasNoRuntimeFiles = true;
         },
         "this build has its runtime files: quit Orvalen, then run scripts/run again when you are online",
         "Paused: analysis cannot run", "500 frames wait; quit, then run scripts/run again online"},
        {"the runtime files could not be downloaded",
         [&](RecorderFacts& facts) {
             runtimeFailed(facts);
             facts.runtimeFilesMissing = runtimeFilesMissingText(
                 std::make_exception_ptr(setup::BootstrapperError::downloadFailed("connection refused")));
         },
         "its runtime files are downloaded: quit Orvalen and start it again once they can be reached",
         "Paused: analysis cannot run", "500 frames wait; runtime files missing: restart once online"},
        {"the Python environment failed", runtimeFailed,
         "its Python environment is repaired: choose Repair Python on Health", "Paused: analysis cannot run",
         "500 frames wait; repair Python on Health"},
        {"no model fits", [](RecorderFacts& facts) { facts.noModel = true; },
         "a vision-language model fits this computer: none of the runtime files' models does",
         "Paused: analysis cannot run", "500 frames wait; no model fits this computer"},
        {"the bridge died, its circuit open",
         [](RecorderFacts& facts) {
             facts.bridgeReady = false;
             facts.bridgeDied = true;
         },
         "the analysis model runs again; Orvalen restarts it by itself", "Paused: analysis restarting",
         "500 frames wait; Orvalen restarts the model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        recordNormally();
        mirror_.update([&](RecorderFacts& facts) {
            c.change(facts);
            facts.pauseReasons.insert(PauseReason::backpressure);
            facts.framesWaiting = 500;
        });
        const std::string sentence = "500 frames wait for analysis, which cannot run until " + c.until;
        std::vector<std::string> said;

        const std::string logLine = log_.messagesStartingWith("[RecorderState] ").back();
        EXPECT_EQ(logLine.rfind("[RecorderState] paused (backpressure: " + sentence + "); analysis ", 0), 0u)
            << logLine;
        said.push_back(logLine);

        statusfiles::PipelineSnapshot snapshot;
        snapshot.updatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1797389786));
        snapshot.capture = monitor_.capture;
        snapshot.queue.waitingFrames = 500;
        const auto file = statusfiles::PipelineSnapshot::decode(snapshot.encode());
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->capture.analysisCannotRunUntil, c.until);
        const std::string top =
            query::renderTopScreen(*file, std::chrono::seconds(2), file->updatedAt, "2:07 PM");
        EXPECT_NE(top.find("  Capture:   paused (backpressure)\n             " + sentence + "\n"),
                  std::string::npos)
            << top;
        said.push_back(top);
        query::OperationalMetrics metrics;
        metrics.totalFrames = metrics.pendingFrames = 500;
        metrics.framesLast5Min = 40;
        const query::Diagnosis diagnosis =
            query::StatusUseCase::computeDiagnosis(metrics, {.capture = file->capture});
        EXPECT_EQ(diagnosis.code, "BACKPRESSURE");
        EXPECT_EQ(diagnosis.message, "Capture is paused: " + sentence + ".");
        said.push_back(diagnosis.message.value_or(""));

        status::TrayState tray;
        tray.recorder = *tray_.recorder;
        const status::TrayPresentation look = status::presentTray(tray);
        EXPECT_EQ(look.statusRow, c.trayStatus);
        EXPECT_EQ(look.detailRow, c.trayDetail);
        said.push_back(look.tooltip);

        const console::HealthPageState health = console::healthPageState(viewModel_);
        EXPECT_EQ(health.recordingValue, c.trayStatus);
        EXPECT_EQ(health.recordingDetail.rfind(sentence + ". Recording stays paused until then", 0), 0u)
            << health.recordingDetail;
        said.push_back(health.recordingDetail);
        for (const std::string& text : said) {
            EXPECT_EQ(text.find("resumes by itself"), std::string::npos) << text;
            EXPECT_EQ(text.find("catching up"), std::string::npos) << text;
        }
    }
}

// The ways to pause and to quit, told alike by the tray's menu and the console (its sidebar, and
// the first-run page without a tray host), whatever the state: the console carries them with a
// tray host too, since a host may show the icon and no menu (swaybar 1.7).
TEST_F(RecorderStatusMirrorTest, EveryStateOffersTheSameWayToPauseAndToQuitOnTrayAndConsole) {
    const struct {
        const char* event;
        std::function<void(RecorderFacts&)> change;
        std::string pause;  // the item's title, and "(disabled)" when it cannot be pressed
    } cases[] = {
        {"recording", [](RecorderFacts&) {}, "Pause Recording"},
        {"the user pauses", [](RecorderFacts& facts) { facts.pauseReasons.insert(PauseReason::user); },
         "Resume Recording"},
        {"the screen locks while the user paused",
         [](RecorderFacts& facts) {
             facts.pauseReasons.insert(PauseReason::user);
             facts.pauseReasons.insert(PauseReason::screenLock);
         },
         "Resume Recording"},
        {"the desktop's dialog was cancelled",
         [](RecorderFacts& facts) {
             facts.access = RecorderFacts::Access::cancelled;
             facts.captures = 0;
         },
         "Pause Recording"},
        {"the stream is lost", [](RecorderFacts& facts) { facts.streamLost = true; }, "Pause Recording"},
        {"an error stops recording",
         [](RecorderFacts& facts) { facts.stoppingError = "The database could not be opened"; },
         "Pause Recording (disabled)"},
    };
    const auto said = [](const std::string& title, bool enabled) {
        return title + (enabled ? "" : " (disabled)");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        recordNormally();
        mirror_.update(c.change);
        status::TrayState tray;
        tray.recorder = *tray_.recorder;
        const status::MenuItemLook trayPause = status::presentTray(tray).pauseResume;
        std::string trayTitle = trayPause.title;
        for (const char* symbol : {"\u23F8  ", "\u25B6  "}) {
            if (trayTitle.starts_with(symbol)) {
                trayTitle = trayTitle.substr(std::string(symbol).size());  // the menu draws it as an icon
            }
        }
        EXPECT_TRUE(trayPause.visible);
        EXPECT_EQ(said(trayTitle, trayPause.enabled), c.pause);
        for (const bool trayHost : {true, false}) {
            viewModel_.setTrayAvailable(trayHost);
            const console::RecorderControlsState console = console::recorderControlsState(viewModel_);
            EXPECT_EQ(said(console.pauseResumeTitle, console.pauseResumeEnabled), c.pause);
            // The first-run page carries them where no tray host does, with the way into the console.
            for (const console::OnboardingContent stage :
                 {console::OnboardingContent::setupRequired, console::OnboardingContent::warmingUp}) {
                const console::OnboardingActions firstRun = console::onboardingActions(stage, viewModel_);
                EXPECT_EQ(firstRun.recorderControls, !trayHost);
                EXPECT_TRUE(firstRun.openConsole);
            }
        }
    }
}

// The console is given the state itself, every time it changes, and nothing derived from it but
// that its figures end while nothing is captured; the menu its coarse status once when that changes.
TEST_F(RecorderStatusMirrorTest, TheConsoleIsGivenEachStateAndTheMenuEachCoarseStatusOnce) {
    testing::RecordingViewModel console(journal_);
    RecorderStatusMirror mirror(console);
    mirror.showOn(&tray_, nullptr);
    mirror.update([](RecorderFacts& f) {
        f.startUpReachedCapture = true;
        f.access = RecorderFacts::Access::granted;
        f.captures = 1;
        f.runtime = RecorderFacts::Runtime::ready;
        f.analysisStarted = true;
    });
    const struct {
        const char* name;
        std::function<void(RecorderFacts&)> change;
        testing::Journal calls;
    } cases[] = {
        {"paused",
         [](RecorderFacts& f) { f.pauseReasons.insert(PauseReason::user); },
         {"MB setStatus paused"}},
        {"degraded",
         [](RecorderFacts& f) {
             f.pauseReasons = {};
             f.runtime = RecorderFacts::Runtime::failed;
         },
         {"MB setStatus degraded(Capture running \u2014 analysis unavailable)"}},
        {"running again",
         [](RecorderFacts& f) { f.runtime = RecorderFacts::Runtime::ready; },
         {"MB setStatus running"}},
        {"error",
         [](RecorderFacts& f) { f.stoppingError = "Database error"; },
         {"MB setStatus error(Database error)", "VM resetTelemetry"}},
        {"permissionNeeded",
         [](RecorderFacts& f) {
             f.stoppingError.reset();
             f.access = RecorderFacts::Access::missing;
         },
         {"MB setStatus permissionNeeded", "VM resetTelemetry"}},
        {"setup",
         [](RecorderFacts& f) {
             f.startUpReachedCapture = false;
             f.access = RecorderFacts::Access::unknown;
         },
         {"MB setStatus setup", "VM resetTelemetry"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal_.clear();
        mirror.update(c.change);
        EXPECT_EQ(journal_, c.calls);
        EXPECT_EQ(console.recorder, mirror.state());
        journal_.clear();
        mirror.update([](RecorderFacts& f) { f.framesWaiting = f.framesWaiting.value_or(0) + 1; });
        EXPECT_TRUE(journal_.empty()) << "the same status is not given twice";
        EXPECT_EQ(console.recorder, mirror.state()) << "the console has every state";
    }
}

TEST_F(RecorderStatusMirrorTest, TheLogSaysTheStateOnceForEachChangeThatReadsDifferently) {
    recordNormally();
    mirror_.update([](RecorderFacts& f) { f.pauseReasons.insert(PauseReason::user); });
    mirror_.update([](RecorderFacts& f) { f.framesWaiting = 99; });  // reads the same
    mirror_.update([](RecorderFacts& f) { f.pauseReasons.insert(PauseReason::screenLock); });
    EXPECT_TRUE(testing::containsInOrder(
        log_.messagesStartingWith("[RecorderState]"),
        {"[RecorderState] recording; analysis ready", "[RecorderState] paused (user); analysis ready",
         "[RecorderState] paused (user, screenLock); analysis ready"}));
    EXPECT_EQ(log_.messagesStartingWith("[RecorderState] paused (user); analysis ready").size(), 1u);
}

// A lost stream that needs the person: the state's line says what to run, once it is known.
TEST_F(RecorderStatusMirrorTest, TheLogSaysWhatToRunForAStreamThatDoesNotComeBackByItself) {
    recordNormally();
    mirror_.update([](RecorderFacts& f) { f.streamLost = true; });
    mirror_.update([](RecorderFacts& f) {
        f.streamRemedy = capture::ScreenRemedy{"The back end lost PipeWire.",
                                               "systemctl --user restart xdg-desktop-portal-wlr"};
    });
    EXPECT_TRUE(testing::containsInOrder(
        log_.messagesStartingWith("[RecorderState]"),
        {"[RecorderState] paused (streamLost); analysis ready",
         "[RecorderState] paused (streamLost; run systemctl --user restart xdg-desktop-portal-wlr); analysis "
         "ready"}));
}

TEST(RecorderTrayStatus, MissingAccessAndAnUncapturableDisplayOutrankEveryPause) {
    const auto stateWith = [](const std::function<void(RecorderFacts&)>& change) {
        return status::testing::recordingStateWith([&change](RecorderFacts& facts) {
            facts.bridgeReady = false;  // running either way
            change(facts);
        });
    };
    const struct {
        const char* name;
        std::function<void(RecorderFacts&)> change;
        TrayStatus expected;
    } cases[] = {
        {"nothing holds", [](RecorderFacts&) {}, TrayStatus::running()},
        {"analysis unavailable", [](RecorderFacts& f) { f.runtime = RecorderFacts::Runtime::failed; },
         TrayStatus::degraded(kAnalysisUnavailableMessage)},
        {"set-up under way", [](RecorderFacts& f) { f.runtime = RecorderFacts::Runtime::preparing; },
         TrayStatus::degraded(kAnalysisUnavailableMessage)},
        {"lock and sleep pause as the user does",
         [](RecorderFacts& f) {
             f.pauseReasons.insert(PauseReason::screenLock);
             f.pauseReasons.insert(PauseReason::sleep);
         },
         TrayStatus::paused()},
        {"an uncapturable display through a pause",
         [](RecorderFacts& f) {
             f.pauseReasons.insert(PauseReason::user);
             f.captures = 0;
             f.displayProblem = "X11 capture unavailable";
         },
         TrayStatus::error("X11 capture unavailable")},
        {"missing access through a pause",
         [](RecorderFacts& f) {
             f.pauseReasons.insert(PauseReason::user);
             f.access = RecorderFacts::Access::missing;
         },
         TrayStatus::permissionNeeded()},
        {"an error that stops recording", [](RecorderFacts& f) { f.stoppingError = "Database error"; },
         TrayStatus::error("Database error")},
        {"the start-up", [](RecorderFacts& f) { f.startUpReachedCapture = false; }, TrayStatus::setup()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trayStatusFor(stateWith(c.change)), c.expected);
    }
}

}  // namespace
}  // namespace orvalen::app

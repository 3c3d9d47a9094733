// TopScreenTests.cpp: the live monitor's screen, byte for byte, from decoded snapshots.
#include <Lib/TopScreen.h>

#include <gtest/gtest.h>

#include <functional>

namespace orvalen::query {
namespace {

using namespace std::chrono_literals;
using statusfiles::PipelineSnapshot;
using std::chrono::system_clock;

const system_clock::time_point kShownAt{1797389786s};

PipelineSnapshot idleSnapshot() {
    PipelineSnapshot snapshot;
    snapshot.updatedAt = kShownAt;
    snapshot.capture = {"running", std::nullopt, {}};
    snapshot.analysis = {"idle", std::nullopt, std::nullopt};
    snapshot.queue = {0, 0, 0, 0, "", false, false, "unknown", std::nullopt};
    snapshot.bridge = {"unknown", "", 0, std::nullopt};
    snapshot.gliner = {false, std::nullopt};
    snapshot.backfill = {false, 0, 0};
    snapshot.cpu = {0.25, 0, 0};
    return snapshot;
}

std::string render(const PipelineSnapshot& snapshot) {
    return renderTopScreen(snapshot, 2s, kShownAt, "2:07 PM");
}

TEST(TopScreen, DefaultsScreen) {
    EXPECT_EQ(render(idleSnapshot()),
              "\x1B[2J\x1B[0;0H"
              "Orvalen Pipeline Monitor \u2022 refresh 2s \u2022 2:07 PM\n"
              "\n"
              "  CPU  Bridge: 0.0%   RAM  Bridge: 0.0 GB   Recorder: 0.2 GB\n"
              "\n"
              "  Capture:   running\n"
              "  Analysis:  idle\n"
              "  Job:       idle\n"
              "  Queue:     0 pending (0 realtime, 0 normal)\n"
              "  Bridge:    unknown\n"
              "  Energy:    unknown\n"
              "\n"
              "  Press Ctrl+C to exit\n");
}

TEST(TopScreen, BusyScreen) {
    PipelineSnapshot snapshot = idleSnapshot();
    snapshot.capture = {"paused", "backpressure", {}};
    snapshot.analysis.phase = "vlm_inference";
    snapshot.queue = {7, 5, 2, 0, "vlm_batch", true, false, "balanced", std::nullopt};
    snapshot.bridge = {"generating", "vlm_infer", 4242, kShownAt - 12300ms};
    snapshot.gliner = {true, kShownAt - 1500ms};
    snapshot.backfill = {true, 150, 120};
    snapshot.cpu = {0.41, 3.25, 123.456};
    EXPECT_EQ(render(snapshot),
              "\x1B[2J\x1B[0;0H"
              "Orvalen Pipeline Monitor \u2022 refresh 2s \u2022 2:07 PM\n"
              "\n"
              "  CPU  Bridge: 123.5%   RAM  Bridge: 3.2 GB   Recorder: 0.4 GB\n"
              "\n"
              "  Capture:   paused (backpressure)\n"
              "             frames wait for analysis; recording resumes by itself\n"
              "  Analysis:  vlm_inference\n"
              "  Job:       vlm_batch\n"
              "  Queue:     7 pending (5 realtime, 2 normal)\n"
              "  Bridge:    generating \u2014 vlm_infer\n"
              "             for 12.3s\n"
              "  Energy:    balanced\n"
              "  GLiNER:    active for 1.5s\n"
              "  Backfill:  150 attempted, 120 enriched\n"
              "\n"
              "  Press Ctrl+C to exit\n");
}

// A full disk says how much room it needs under its reason, first or among the others; a reason of
// a newer recorder is shown as written.
TEST(TopScreen, AFullDiskSaysTheRoomItNeedsAndAnUnknownReasonIsShownAsWritten) {
    PipelineSnapshot snapshot = idleSnapshot();
    snapshot.capture = {"paused", "diskFull", {"diskFull", "backpressure"}, {}, 12'000'000, 250'000'000};
    EXPECT_NE(
        render(snapshot).find("  Capture:   paused (diskFull)\n"
                              "             the disk is full; recording resumes by itself when there is "
                              "room\n"
                              "             needs 250 MB free on the disk of ~/.orvalen; 12 MB free now\n"
                              "             also backpressure: frames wait for analysis; recording resumes "
                              "by itself\n"
                              "  Analysis:  idle\n"),
        std::string::npos)
        << render(snapshot);
    snapshot.capture = {"paused", "user", {"user", "diskFull"}, {}, 12'000'000, 250'000'000};
    EXPECT_NE(
        render(snapshot).find("             also diskFull: the disk is full; recording resumes by itself "
                              "when there is room\n"
                              "             needs 250 MB free on the disk of ~/.orvalen; 12 MB free now\n"),
        std::string::npos)
        << render(snapshot);
    snapshot.capture = {"paused", "solarFlare", {"solarFlare"}};
    EXPECT_NE(render(snapshot).find("  Capture:   paused (solarFlare)\n  Analysis:  idle\n"),
              std::string::npos)
        << render(snapshot);
}

// A lost stream that does not come back by itself says what to run instead of "reconnects by itself".
TEST(TopScreen, ALostStreamThatNeedsThePersonSaysWhatToRun) {
    PipelineSnapshot snapshot = idleSnapshot();
    snapshot.capture = {"paused", "streamLost", {"streamLost"}};
    EXPECT_NE(
        render(snapshot).find("             the screen's stream was lost; Orvalen reconnects by itself\n"),
        std::string::npos)
        << render(snapshot);
    snapshot.capture.remedy = "systemctl --user restart xdg-desktop-portal-wlr";
    EXPECT_NE(render(snapshot).find("  Capture:   paused (streamLost)\n"
                                    "             the screen's stream was lost; run systemctl --user restart "
                                    "xdg-desktop-portal-wlr\n"
                                    "  Analysis:  idle\n"),
              std::string::npos)
        << render(snapshot);
    // Why, under it, where the recorder says.
    snapshot.capture.remedyWhy = "The desktop portal's back end, xdg-desktop-portal-wlr, is not running.";
    EXPECT_NE(
        render(snapshot).find("xdg-desktop-portal-wlr\n"
                              "             The desktop portal's back end, xdg-desktop-portal-wlr, is not "
                              "running.\n"
                              "  Analysis:  idle\n"),
        std::string::npos)
        << render(snapshot);
}

// Recording, but not every monitor: the ones left out are named under the capture line.
TEST(TopScreen, TheMonitorsNotRecordedAreNamedUnderTheCaptureLine) {
    PipelineSnapshot snapshot = idleSnapshot();
    snapshot.capture.monitorsNotRecorded = {"HDMI-A-1"};
    const std::string screen = render(snapshot);
    EXPECT_NE(
        screen.find("  Capture:   running\n"
                    "             HDMI-A-1 is not recorded: choose the monitors again in Orvalen (tray or "
                    "Health)\n"
                    "  Analysis:  idle\n"),
        std::string::npos)
        << screen;
    snapshot.capture.monitorsNotRecorded = {"DP-1", "HDMI-A-\x1B[2J"};  // the file's text, escaped
    EXPECT_NE(render(snapshot).find("DP-1 and HDMI-A-\\x1B[2J are not recorded"), std::string::npos)
        << render(snapshot);
}

TEST(TopScreen, AnalysisThatCannotRunSaysWhyAndTheStaleScreenSaysWhen) {
    PipelineSnapshot snapshot = idleSnapshot();
    snapshot.analysis = {"unavailable", std::nullopt, "The runtime files could not be downloaded"};
    snapshot.bridge.state = "not started";
    const std::string live = render(snapshot);
    EXPECT_NE(live.find("  Analysis:  unavailable (The runtime files could not be downloaded)\n"),
              std::string::npos);
    EXPECT_NE(live.find("  Bridge:    not started\n"), std::string::npos);

    EXPECT_EQ(renderTopStaleScreen(snapshot, 2s, kShownAt + 6min + 3s, "2:13 PM", "2:07 PM"),
              "\x1B[2J\x1B[0;0H"
              "Orvalen Pipeline Monitor \u2022 refresh 2s \u2022 2:13 PM\n"
              "\n"
              "  Recorder:  not running or not updating\n"
              "             last update 2:07 PM (6 min ago)\n"
              "\n"
              "  Press Ctrl+C to exit\n");
    const std::pair<std::chrono::seconds, const char*> ages[] = {
        {0s, "0 s"},    {59s, "59 s"},    {60s, "1 min"},    {3599s, "59 min"},
        {3600s, "1 h"}, {86399s, "23 h"}, {86400s, "1 day"}, {3 * 86400s + 5s, "3 days"}};
    for (const auto& [age, text] : ages) {
        EXPECT_EQ(ageText(age), text);
    }
}

TEST(TopScreen, OneFieldAtATime) {
    struct Case {
        const char* name;
        std::function<void(PipelineSnapshot&)> change;
        const char* line;  // expected line, or a text that must not appear when `absent`
        bool absent = false;
    };
    const Case cases[] = {
        {"empty reason still gets parentheses", [](auto& s) { s.capture.reason = ""; },
         "  Capture:   running ()\n"},
        {"empty method: no dash", [](auto& s) { s.bridge.state = "idle"; }, "  Bridge:    idle\n"},
        {"since without generating still draws the for line",
         [](auto& s) {
             s.bridge.state = "dead";
             s.bridge.since = kShownAt - 60s;
         },
         "  Bridge:    dead\n             for 60.0s\n"},
        {"gliner active without since", [](auto& s) { s.gliner.active = true; }, "  GLiNER:    active\n"},
        {"gliner since ahead of the clock is not clamped",
         [](auto& s) {
             s.gliner.active = true;
             s.gliner.since = kShownAt + 2s;
         },
         "  GLiNER:    active for -2.0s\n"},
        {"inactive gliner with since draws nothing", [](auto& s) { s.gliner.since = kShownAt - 5s; },
         "GLiNER", true},
        {"inactive backfill draws nothing whatever the counts",
         [](auto& s) {
             s.backfill = {false, 9, 9};
         },
         "Backfill", true},
        {"text values print exactly", [](auto& s) { s.queue.energyMode = " Odd  Mode "; },
         "  Energy:     Odd  Mode \n"},
        {"negative cpu keeps its sign", [](auto& s) { s.cpu.bridgeCPU_pct = -0.25; }, "Bridge: -0.2%"},
        {"a terminal command in a reason is shown, not sent",
         [](auto& s) { s.capture.reason = "\x1B]0;owned\x07"; },
         "  Capture:   running (\\x1B]0;owned\\x07)\n"},
        {"every reason that holds, the first with its words",
         [](auto& s) {
             s.capture = {"paused", "user", {"user", "screenLock", "backpressure"}};
         },
         "  Capture:   paused (user)\n"
         "             you paused recording\n"
         "             also screenLock: the screen is locked\n"
         "             also backpressure: frames wait for analysis; recording resumes by itself\n"
         "  Analysis:  "},
        {"a reason of a newer recorder is shown as written, alone",
         [](auto& s) {
             s.capture = {"paused", "monitorGone", {"monitorGone"}};
         },
         "  Capture:   paused (monitorGone)\n  Analysis:  "},
        {"the frames waiting, beside the queue's jobs", [](auto& s) { s.queue.waitingFrames = 204; },
         "  Queue:     0 pending (0 realtime, 0 normal)\n  Frames:    204 wait for analysis\n"},
        {"no frames line before the recorder counted them", [](auto& s) { s.queue.waitingFrames.reset(); },
         "Frames:", true},
        {"nor is it sent from a job label", [](auto& s) { s.queue.currentJobLabel = "x\x1B[2Jy"; },
         "x\x1B[2Jy", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineSnapshot snapshot = idleSnapshot();
        c.change(snapshot);
        const std::string screen = render(snapshot);
        EXPECT_EQ(screen.find(c.line) == std::string::npos, c.absent) << screen;
    }
}

TEST(TopScreen, TheProblemScreenNamesWhatCouldNotBeRead) {
    EXPECT_EQ(
        renderTopProblemScreen("/home/ana/.orvalen/pipeline-status.json is not a regular file", 2s,
                               "2:07 PM"),
        std::string(kClearScreen) +
            "Orvalen Pipeline Monitor \u2022 refresh 2s \u2022 2:07 PM\n\n"
            "  Cannot read the pipeline status: /home/ana/.orvalen/pipeline-status.json is not a regular "
            "file\n\n  Press Ctrl+C to exit\n");
}

TEST(TopScreen, FieldsThatAreNotShownChangeNothing) {
    PipelineSnapshot changed = idleSnapshot();
    changed.updatedAt = kShownAt - 1h;
    changed.analysis.since = kShownAt - 3s;
    changed.queue.critical = 4;
    changed.queue.isProcessing = true;
    changed.queue.circuitOpen = true;
    changed.bridge.pid = 99;
    EXPECT_EQ(render(changed), render(idleSnapshot()));
}

}  // namespace
}  // namespace orvalen::query

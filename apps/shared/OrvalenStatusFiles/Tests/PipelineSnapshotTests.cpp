// PipelineSnapshotTests.cpp: pipeline-status.json. The writer's output is pinned byte for byte; the
// reader is strict: every fault rejects the whole file, optional keys may be missing or null, and
// unknown keys are ignored at every level.
#include <OrvalenStatusFiles/PipelineSnapshot.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace orvalen::statusfiles {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;

// As the recorder writes it: compact, no nulls, optional keys present.
const char* const kFile =
    R"({"updatedAt":"2026-12-16T02:56:26Z","capture":{"state":"paused","reason":"backpressure"},)"
    R"("analysis":{"phase":"vlm_inference","since":"2026-12-16T02:56:20Z"},)"
    R"("queue":{"depth":7,"realtime":5,"normal":2,"critical":0,"currentJobLabel":"vlm_batch",)"
    R"("isProcessing":true,"circuitOpen":false,"energyMode":"balanced"},)"
    R"("bridge":{"state":"generating","method":"vlm_infer","pid":4242,"since":"2026-12-16T02:56:21Z"},)"
    R"("gliner":{"active":true,"since":"2026-12-16T02:56:25Z"},)"
    R"("backfill":{"active":true,"attempted":150,"enriched":120},)"
    R"("cpu":{"recorderRSS_GB":0.4123456789,"bridgeRSS_GB":3,"bridgeCPU_pct":123.456}})";

system_clock::time_point at(std::int64_t secondsSince1970) {
    return system_clock::time_point(seconds(secondsSince1970));
}

TEST(PipelineSnapshot, DecodesEveryField) {
    const auto snapshot = PipelineSnapshot::decode(kFile);
    ASSERT_TRUE(snapshot.has_value());
    const std::int64_t updated = 1797389786;  // 2026-12-16T02:56:26Z
    EXPECT_EQ(snapshot->updatedAt, at(updated));
    EXPECT_EQ(snapshot->capture, (PipelineSnapshot::CaptureSnapshot{"paused", "backpressure", {}}));
    EXPECT_EQ(snapshot->analysis,
              (PipelineSnapshot::AnalysisSnapshot{"vlm_inference", at(updated - 6), std::nullopt}));
    EXPECT_EQ(snapshot->queue, (PipelineSnapshot::QueueSnapshot{7, 5, 2, 0, "vlm_batch", true, false,
                                                                "balanced", std::nullopt}));
    EXPECT_EQ(snapshot->bridge,
              (PipelineSnapshot::BridgeSnapshot{"generating", "vlm_infer", 4242, at(updated - 5)}));
    EXPECT_EQ(snapshot->gliner, (PipelineSnapshot::GLiNERSnapshot{true, at(updated - 1)}));
    EXPECT_EQ(snapshot->backfill, (PipelineSnapshot::BackfillSnapshot{true, 150, 120}));
    EXPECT_EQ(snapshot->cpu, (PipelineSnapshot::CPUSnapshot{0.4123456789, 3.0, 123.456}));
}

TEST(PipelineSnapshot, OptionalKeysMayBeMissingOrNullAndUnknownKeysAreIgnored) {
    json file = json::parse(kFile);
    file["capture"].erase("reason");
    file["analysis"]["since"] = nullptr;
    file["bridge"].erase("since");
    file["gliner"]["since"] = nullptr;
    file["extra"] = {{"nested", true}};
    file["queue"]["realtimeStreak"] = 3;
    file["cpu"]["note"] = "ignored";
    const auto snapshot = PipelineSnapshot::decode(file.dump());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_FALSE(snapshot->capture.reason.has_value());
    EXPECT_FALSE(snapshot->analysis.since.has_value());
    EXPECT_FALSE(snapshot->bridge.since.has_value());
    EXPECT_FALSE(snapshot->gliner.since.has_value());
}

// The keys a reader requires are the first format's and no more: a newer reader must take the file
// of an older recorder that still runs, so every key added later is optional. A key of the fullest
// file (every optional value set) left out either rejects the file, and is one of these, or does
// not, and decodes as absent.
TEST(PipelineSnapshot, AReaderRequiresOnlyTheFirstFormatsKeys) {
    const std::set<std::string> firstFormat = {"updatedAt",
                                               "capture",
                                               "capture.state",
                                               "analysis",
                                               "analysis.phase",
                                               "queue",
                                               "queue.depth",
                                               "queue.realtime",
                                               "queue.normal",
                                               "queue.critical",
                                               "queue.currentJobLabel",
                                               "queue.isProcessing",
                                               "queue.circuitOpen",
                                               "queue.energyMode",
                                               "bridge",
                                               "bridge.state",
                                               "bridge.method",
                                               "bridge.pid",
                                               "gliner",
                                               "gliner.active",
                                               "backfill",
                                               "backfill.active",
                                               "backfill.attempted",
                                               "backfill.enriched",
                                               "cpu",
                                               "cpu.recorderRSS_GB",
                                               "cpu.bridgeRSS_GB",
                                               "cpu.bridgeCPU_pct"};
    PipelineSnapshot fullest;
    fullest.updatedAt = at(1797389786);
    fullest.capture = {"paused",
                       "user",
                       {"user", "diskFull", "backpressure"},
                       {"HDMI-A-1"},
                       12'000'000,
                       250'000'000,
                       "restart",
                       "the model runs again",
                       "the back end is not running"};
    fullest.analysis = {"unavailable", at(1797389780), "no model fits"};
    fullest.queue.waitingFrames = 204;
    fullest.bridge.since = at(1797389781);
    fullest.gliner.since = at(1797389782);
    const json file = json::parse(fullest.encode());
    std::set<std::string> required;
    std::set<std::string> optional;
    for (const auto& [key, value] : file.items()) {
        std::vector<std::string> paths{key};
        if (value.is_object()) {
            for (const auto& [inner, unused] : value.items()) {
                paths.push_back(key + "." + inner);
            }
        }
        for (const std::string& path : paths) {
            json without = file;
            const auto dot = path.find('.');
            if (dot == std::string::npos) {
                without.erase(path);
            } else {
                without[path.substr(0, dot)].erase(path.substr(dot + 1));
            }
            (PipelineSnapshot::decode(without.dump()) ? optional : required).insert(path);
        }
    }
    EXPECT_EQ(required, firstFormat) << "a key added to the format must be optional for readers";
    EXPECT_EQ(optional, (std::set<std::string>{
                            "capture.reason", "capture.reasons", "capture.monitorsNotRecorded",
                            "capture.diskFreeBytes", "capture.diskNeededBytes", "capture.remedy",
                            "capture.analysisCannotRunUntil", "capture.remedyWhy", "analysis.since",
                            "analysis.reason", "queue.waitingFrames", "bridge.since", "gliner.since"}));
}

TEST(PipelineSnapshot, EveryFaultRejectsTheWholeFile) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
    };
    const Case cases[] = {
        {"no cpu section", [](json& f) { f.erase("cpu"); }},
        {"pid as text", [](json& f) { f["bridge"]["pid"] = "4242"; }},
        {"pid past 32 bits", [](json& f) { f["bridge"]["pid"] = 2147483648LL; }},
        {"depth past 64 bits", [](json& f) { f["queue"]["depth"] = 9223372036854775808ULL; }},
        {"depth with a fraction", [](json& f) { f["queue"]["depth"] = 1.5; }},
        {"required key null", [](json& f) { f["queue"]["energyMode"] = nullptr; }},
        {"updatedAt missing", [](json& f) { f.erase("updatedAt"); }},
        {"malformed analysis.since although never shown",
         [](json& f) { f["analysis"]["since"] = "yesterday"; }},
        {"date with an impossible day", [](json& f) { f["updatedAt"] = "2026-02-30T00:00:00Z"; }},
        {"boolean as a number", [](json& f) { f["gliner"]["active"] = 1; }},
        {"number as text", [](json& f) { f["cpu"]["bridgeCPU_pct"] = "1.0"; }},
        {"section not an object", [](json& f) { f["queue"] = json::array(); }},
        {"reason not text", [](json& f) { f["capture"]["reason"] = 3; }},
        {"analysis reason not text", [](json& f) { f["analysis"]["reason"] = false; }},
        {"reasons not a list", [](json& f) { f["capture"]["reasons"] = "user"; }},
        {"a reason in the list not text",
         [](json& f) {
             f["capture"]["reasons"] = json::array({"user", 1});
         }},
        {"waiting frames as text", [](json& f) { f["queue"]["waitingFrames"] = "204"; }},
        {"free bytes as text", [](json& f) { f["capture"]["diskFreeBytes"] = "12 MB"; }},
        {"monitors not recorded as one text",
         [](json& f) { f["capture"]["monitorsNotRecorded"] = "HDMI-A-1"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json file = json::parse(kFile);
        c.change(file);
        EXPECT_FALSE(PipelineSnapshot::decode(file.dump()).has_value());
    }
    for (const char* text : {"", "{", "[]", "null", "42", "{}"}) {
        EXPECT_FALSE(PipelineSnapshot::decode(text).has_value()) << text;
    }
}

TEST(PipelineSnapshot, IntegralNumbersWrittenWithAFractionPartAreIntegers) {
    json file = json::parse(kFile);
    file["queue"]["depth"] = 7.0;
    file["bridge"]["pid"] = -1;
    const auto snapshot = PipelineSnapshot::decode(file.dump());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->queue.depth, 7);
    EXPECT_EQ(snapshot->bridge.pid, -1);
}

// The record behind kFile, with every optional value present.
PipelineSnapshot busySnapshot() {
    const std::int64_t updated = 1797389786;  // 2026-12-16T02:56:26Z
    PipelineSnapshot snapshot;
    snapshot.updatedAt = at(updated);
    snapshot.capture = {"paused", "backpressure", {}};
    snapshot.analysis = {"vlm_inference", at(updated - 6), std::nullopt};
    snapshot.queue = {7, 5, 2, 0, "vlm_batch", true, false, "balanced", std::nullopt};
    snapshot.bridge = {"generating", "vlm_infer", 4242, at(updated - 5)};
    snapshot.gliner = {true, at(updated - 1)};
    snapshot.backfill = {true, 150, 120};
    snapshot.cpu = {0.4123456789, 3.0, 123.456};
    return snapshot;
}

TEST(PipelineSnapshot, EncodesCompactJsonWithEveryKey) {
    EXPECT_EQ(
        busySnapshot().encode(),
        R"({"analysis":{"phase":"vlm_inference","since":"2026-12-16T02:56:20Z"},)"
        R"("backfill":{"active":true,"attempted":150,"enriched":120},)"
        R"("bridge":{"method":"vlm_infer","pid":4242,"since":"2026-12-16T02:56:21Z","state":"generating"},)"
        R"("capture":{"reason":"backpressure","state":"paused"},)"
        R"("cpu":{"bridgeCPU_pct":123.456,"bridgeRSS_GB":3.0,"recorderRSS_GB":0.4123456789},)"
        R"("gliner":{"active":true,"since":"2026-12-16T02:56:25Z"},)"
        R"("queue":{"circuitOpen":false,"critical":0,"currentJobLabel":"vlm_batch","depth":7,)"
        R"("energyMode":"balanced","isProcessing":true,"normal":2,"realtime":5},)"
        R"("updatedAt":"2026-12-16T02:56:26Z"})");
}

TEST(PipelineSnapshot, TheDefaultsAreTheFileOfAPipelineNotBuiltYet) {
    PipelineSnapshot snapshot;
    snapshot.updatedAt = at(1797389786);
    // Absent optional values are left out, never written as null.
    EXPECT_EQ(
        snapshot.encode(),
        R"({"analysis":{"phase":"idle"},"backfill":{"active":false,"attempted":0,"enriched":0},)"
        R"("bridge":{"method":"","pid":0,"state":"unknown"},"capture":{"state":"running"},)"
        R"("cpu":{"bridgeCPU_pct":0.0,"bridgeRSS_GB":0.0,"recorderRSS_GB":0.0},"gliner":{"active":false},)"
        R"("queue":{"circuitOpen":false,"critical":0,"currentJobLabel":"","depth":0,)"
        R"("energyMode":"unknown","isProcessing":false,"normal":0,"realtime":0},)"
        R"("updatedAt":"2026-12-16T02:56:26Z"})");
}

TEST(PipelineSnapshot, WhatIsEncodedDecodesToTheSameRecord) {
    PipelineSnapshot idle;
    idle.updatedAt = at(0);
    PipelineSnapshot extremes = busySnapshot();
    extremes.queue.depth = std::numeric_limits<std::int64_t>::max();
    extremes.backfill.attempted = std::numeric_limits<std::int64_t>::min();
    extremes.bridge.pid = std::numeric_limits<std::int32_t>::min();
    extremes.bridge.method = "quote \" \\ and ünïcode — \u2022";
    extremes.cpu = {0.1 + 0.2, 5e-324, 1.7976931348623157e308};  // every digit survives
    extremes.updatedAt = at(-1);
    PipelineSnapshot unavailable;
    unavailable.updatedAt = at(1797389786);
    unavailable.analysis.phase = "unavailable";
    unavailable.analysis.reason = "The runtime files could not be downloaded: no route to host";
    unavailable.bridge.state = "not started";
    for (const PipelineSnapshot& snapshot : {idle, busySnapshot(), extremes, unavailable}) {
        SCOPED_TRACE(snapshot.encode());
        EXPECT_EQ(PipelineSnapshot::decode(snapshot.encode()), snapshot);
    }
    EXPECT_NE(extremes.encode().find(R"("bridgeRSS_GB":5e-324)"), std::string::npos);
}

TEST(PipelineSnapshot, APauseNamesEveryReasonThatHoldsAndTheFramesWaiting) {
    PipelineSnapshot snapshot;
    snapshot.updatedAt = at(1797389786);
    snapshot.capture = {"paused", "user", {"user", "screenLock", "backpressure"}};
    snapshot.queue.waitingFrames = 204;
    const std::string text = snapshot.encode();
    EXPECT_NE(text.find(R"("capture":{"reason":"user","reasons":["user","screenLock","backpressure"],)"
                        R"("state":"paused"})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("waitingFrames":204)"), std::string::npos) << text;
    EXPECT_EQ(PipelineSnapshot::decode(text), snapshot);

    // A reader of the file as it was before these keys: both are optional, and absent when unset.
    const auto older = PipelineSnapshot::decode(kFile);
    ASSERT_TRUE(older.has_value());
    EXPECT_TRUE(older->capture.reasons.empty());
    EXPECT_FALSE(older->queue.waitingFrames.has_value());
    PipelineSnapshot running;
    running.updatedAt = at(0);
    EXPECT_EQ(running.encode().find("reasons"), std::string::npos);
    EXPECT_EQ(running.encode().find("waitingFrames"), std::string::npos);
}

// A pause that does not end by itself names what ends it: a lost stream the command that brings it
// back (and why it does not come back by itself), frames waiting for analysis that cannot run what lets it
// run. Each key only when set.
TEST(PipelineSnapshot, APauseThatDoesNotEndByItselfNamesWhatEndsIt) {
    using Capture = PipelineSnapshot::CaptureSnapshot;
    const struct {
        const char* name;
        const char* reason;
        std::optional<std::string> Capture::*field;
        const char* key;
        const char* value;
    } cases[] = {
        {"a lost stream", "streamLost", &Capture::remedy, "remedy",
         "systemctl --user restart xdg-desktop-portal-wlr"},
        {"why a lost stream does not come back", "streamLost", &Capture::remedyWhy, "remedyWhy",
         "The desktop portal's back end, xdg-desktop-portal-wlr, is not running."},
        {"frames waiting for analysis that cannot run", "backpressure", &Capture::analysisCannotRunUntil,
         "analysisCannotRunUntil", "this build has its runtime files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineSnapshot snapshot;
        snapshot.updatedAt = at(1797389786);
        snapshot.capture = {"paused", c.reason, {c.reason}};
        snapshot.capture.*c.field = c.value;
        const std::string text = snapshot.encode();
        EXPECT_NE(text.find("\"" + std::string(c.key) + "\":\"" + c.value + "\""), std::string::npos) << text;
        EXPECT_EQ(PipelineSnapshot::decode(text), snapshot);
        (snapshot.capture.*c.field).reset();
        EXPECT_EQ(snapshot.encode().find(c.key), std::string::npos) << "absent when there is none";
    }
}

TEST(PipelineSnapshot, TheMonitorsNotRecordedAreNamed) {
    PipelineSnapshot snapshot;
    snapshot.updatedAt = at(1797389786);
    snapshot.capture.monitorsNotRecorded = {"HDMI-A-1", ""};
    const std::string text = snapshot.encode();
    EXPECT_NE(text.find(R"("capture":{"monitorsNotRecorded":["HDMI-A-1",""],"state":"running"})"),
              std::string::npos)
        << text;
    EXPECT_EQ(PipelineSnapshot::decode(text), snapshot);
    EXPECT_TRUE(PipelineSnapshot::decode(kFile)->capture.monitorsNotRecorded.empty()) << "absent without any";
    snapshot.capture.monitorsNotRecorded.clear();
    EXPECT_EQ(snapshot.encode().find("monitorsNotRecorded"), std::string::npos);
}

TEST(PipelineSnapshot, AFullDiskSaysHowMuchRoomItHasAndNeeds) {
    PipelineSnapshot snapshot;
    snapshot.updatedAt = at(1797389786);
    snapshot.capture = {"paused", "diskFull", {"diskFull"}, {}, 12'000'000, 250'000'000};
    const std::string text = snapshot.encode();
    EXPECT_NE(
        text.find(R"("capture":{"diskFreeBytes":12000000,"diskNeededBytes":250000000,"reason":"diskFull",)"
                  R"("reasons":["diskFull"],"state":"paused"})"),
        std::string::npos)
        << text;
    EXPECT_EQ(PipelineSnapshot::decode(text), snapshot);
    EXPECT_FALSE(PipelineSnapshot::decode(kFile)->capture.diskFreeBytes.has_value()) << "absent without one";
}

TEST(PipelineSnapshot, AnalysisThatCannotRunSaysWhy) {
    PipelineSnapshot snapshot;
    snapshot.updatedAt = at(1797389786);
    snapshot.analysis.phase = "unavailable";
    snapshot.analysis.reason = "The runtime files could not be downloaded";
    EXPECT_NE(
        snapshot.encode().find(
            R"("analysis":{"phase":"unavailable","reason":"The runtime files could not be downloaded"})"),
        std::string::npos)
        << snapshot.encode();
    json file = json::parse(kFile);
    EXPECT_FALSE(PipelineSnapshot::decode(file.dump())->analysis.reason.has_value()) << "absent without one";
}

TEST(PipelineSnapshot, ASnapshotOlderThanTenSecondsIsStale) {
    PipelineSnapshot snapshot;
    snapshot.updatedAt = at(1797389786);
    struct Case {
        std::chrono::milliseconds age;
        bool stale;
    };
    for (const Case c :
         {Case{std::chrono::milliseconds(0), false}, Case{std::chrono::milliseconds(10000), false},
          Case{std::chrono::milliseconds(10001), true}, Case{std::chrono::minutes(6), true},
          Case{std::chrono::milliseconds(-5000), false}}) {
        SCOPED_TRACE(c.age.count());
        EXPECT_EQ(snapshot.isStaleAt(snapshot.updatedAt + c.age), c.stale);
    }
}

TEST(PipelineSnapshot, DatesAreWrittenInWholeSeconds) {
    PipelineSnapshot snapshot;
    snapshot.updatedAt = at(1797389786) + std::chrono::milliseconds(999);
    snapshot.bridge.since = at(1797389786) - std::chrono::milliseconds(1);
    const auto decoded = PipelineSnapshot::decode(snapshot.encode());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->updatedAt, at(1797389786));
    EXPECT_EQ(decoded->bridge.since, at(1797389785));
}

TEST(PipelineSnapshot, WhatNoReaderCouldTakeIsNotEncoded) {
    const std::pair<const char*, std::function<void(PipelineSnapshot&)>> cases[] = {
        {"CPU share not a number", [](PipelineSnapshot& s) { s.cpu.bridgeCPU_pct = std::nan(""); }},
        {"memory infinite", [](PipelineSnapshot& s) { s.cpu.recorderRSS_GB = HUGE_VAL; }},
        {"job label not UTF-8", [](PipelineSnapshot& s) { s.queue.currentJobLabel = "job \xff"; }},
        {"reason not UTF-8", [](PipelineSnapshot& s) { s.capture.reason = "\xc3"; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        PipelineSnapshot snapshot = busySnapshot();
        change(snapshot);
        EXPECT_THROW(snapshot.encode(), PipelineSnapshotError);
    }
}

TEST(PipelineSnapshot, ReadsTheFileAtItsPlaceUnderTheHomeFolder) {
    testing::TemporaryHome home;
    const auto path = PipelineSnapshot::statusPath();
    EXPECT_EQ(path, home.path() / ".orvalen" / "pipeline-status.json");
    EXPECT_EQ(PipelineSnapshot::read(path), std::nullopt);
    home.writeFile(".orvalen/pipeline-status.json", kFile);
    EXPECT_EQ(PipelineSnapshot::read(path), busySnapshot());
    home.writeFile(".orvalen/pipeline-status.json", "{}");
    EXPECT_EQ(PipelineSnapshot::read(path), std::nullopt);
    // A status file longer than any the recorder writes is not taken into the reader's memory, even
    // one that would decode (white space after the object).
    const std::string padded = std::string(kFile) + std::string(PipelineSnapshot::kLongestFile, ' ');
    home.writeFile(".orvalen/pipeline-status.json", padded.substr(0, PipelineSnapshot::kLongestFile));
    EXPECT_EQ(PipelineSnapshot::read(path), busySnapshot());
    home.writeFile(".orvalen/pipeline-status.json", padded);
    EXPECT_EQ(PipelineSnapshot::read(path), std::nullopt);
}

}  // namespace
}  // namespace orvalen::statusfiles

// PipelineSnapshotTests.cpp: the strict reader of pipeline-status.json. Every fault rejects the whole
// file; optional keys may be missing or null; unknown keys are ignored at every level.
#include <Lib/PipelineSnapshot.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace orvalen::query {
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
    const auto snapshot = decodePipelineSnapshot(kFile);
    ASSERT_TRUE(snapshot.has_value());
    const std::int64_t updated = 1797389786;  // 2026-12-16T02:56:26Z
    EXPECT_EQ(snapshot->updatedAt, at(updated));
    EXPECT_EQ(snapshot->capture, (PipelineSnapshot::CaptureSnapshot{"paused", "backpressure"}));
    EXPECT_EQ(snapshot->analysis, (PipelineSnapshot::AnalysisSnapshot{"vlm_inference", at(updated - 6)}));
    EXPECT_EQ(snapshot->queue,
              (PipelineSnapshot::QueueSnapshot{7, 5, 2, 0, "vlm_batch", true, false, "balanced"}));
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
    const auto snapshot = decodePipelineSnapshot(file.dump());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_FALSE(snapshot->capture.reason.has_value());
    EXPECT_FALSE(snapshot->analysis.since.has_value());
    EXPECT_FALSE(snapshot->bridge.since.has_value());
    EXPECT_FALSE(snapshot->gliner.since.has_value());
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json file = json::parse(kFile);
        c.change(file);
        EXPECT_FALSE(decodePipelineSnapshot(file.dump()).has_value());
    }
    for (const char* text : {"", "{", "[]", "null", "42", "{}"}) {
        EXPECT_FALSE(decodePipelineSnapshot(text).has_value()) << text;
    }
}

TEST(PipelineSnapshot, IntegralNumbersWrittenWithAFractionPartAreIntegers) {
    json file = json::parse(kFile);
    file["queue"]["depth"] = 7.0;
    file["bridge"]["pid"] = -1;
    const auto snapshot = decodePipelineSnapshot(file.dump());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->queue.depth, 7);
    EXPECT_EQ(snapshot->bridge.pid, -1);
}

TEST(PipelineSnapshot, InternetDateTimes) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-16T02:56:26Z", 1797389786},
        {"2026-12-16T04:56:26+02:00", 1797389786},
        {"2026-12-15T21:26:26-05:30", 1797389786},
        {"2024-02-29T12:00:00Z", 1709208000},
        {"2023-02-29T12:00:00Z", std::nullopt},
        {"2026-12-16T02:56:26.500Z", std::nullopt},
        {"2026-12-16 02:56:26Z", std::nullopt},
        {"2026-12-16T02:56:26", std::nullopt},
        {"2026-12-16T24:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-16T02:56:26z", std::nullopt},
        {"+026-12-16T02:56:26Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parseInternetDateTime(text);
        ASSERT_EQ(parsed.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(*parsed, at(*expected));
        }
    }
}

}  // namespace
}  // namespace orvalen::query

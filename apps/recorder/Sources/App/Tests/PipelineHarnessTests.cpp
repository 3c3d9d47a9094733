// PipelineHarnessTests.cpp: the whole road of a frame through real parts. The pipeline harness runs
// as a child process with a temporary home: the migrated database, the frame store, the inference
// queue, the bridge adapter and the real mlx_bridge.py (its deterministic built-in backend, so no
// model is needed), and the frame analyzer. The test then reads what landed in the database. With a
// tiny GLiNER2 checkpoint of the float64 reference, the stored descriptions' entities must be those an
// extractor of the test's own finds in them, filtered as the recorder filters. (The descriptions are
// mostly hexadecimal digests, which the tiny vocabulary spells letter by letter: too many near-tied
// spans to compare with the float64 reference itself, which the entity suites do on plain words.)
#include "RecorderProcess.h"

#include <Entities/EntityFilter.h>
#include <Entities/GLiNEREntityExtractor.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/Gliner2Reference.h>
#include <OrvalenTestSupport/BridgeTestPriority.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/RunBlocking.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

using orvalen::testing::ChildProcess;
using orvalen::testing::queryRows;
using orvalen::testing::TemporaryHome;
using testing::occurrences;
using namespace std::chrono_literals;

std::filesystem::path harnessPath() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "PipelineHarness";
}

// Every row of a query on the harness's database, columns joined with "|".

class PipelineHarnessSlow : public ::testing::Test {
protected:
    ChildProcess::Exit runHarness(std::vector<std::string> arguments,
                                  std::map<std::string, std::optional<std::string>> environment = {}) {
        arguments.insert(arguments.begin(), {harnessPath().string(), "--python", "/usr/bin/python3"});
        environment["HOME"] = home_.path().string();
        environment["ORVALEN_BRIDGE_PATH"] = ::orvalen::testing::bridgeTestBackendScript().string();
        environment[::orvalen::testing::kBridgeLaunchQosVariable] = ::orvalen::testing::kBridgeAtTestPriority;
        environment["ORVALEN_MLX_RECORDER_SOCKET"] = (home_.path() / "recorder-vlm.sock").string();
        environment.emplace("ORVALEN_ANALYZE_BATCH_SIZE", std::nullopt);
        environment.emplace("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", std::nullopt);
        environment.emplace("ORVALEN_VLM_MODEL", std::nullopt);
        ChildProcess harness(std::move(arguments), std::move(environment));
        auto exit = harness.waitFor(120s);
        if (!exit) {
            throw std::runtime_error("the harness did not finish within 120 s");
        }
        return *exit;
    }
    std::filesystem::path database() const { return home_.orvalenFolder() / "orvalen.db"; }

    TemporaryHome home_;
};

TEST_F(PipelineHarnessSlow, FramesBecomeObservationsThatSearchFinds) {
    const auto exit = runHarness({"--generate", "7"});
    ASSERT_TRUE(exit.exited && exit.code == 0) << exit.standardOutput << exit.standardError;

    // Two jobs: a batch of 5, then the 2 left.
    EXPECT_EQ(occurrences(exit.standardOutput, "[FrameAnalyzer] 5 frames in "), 1u) << exit.standardOutput;
    EXPECT_EQ(occurrences(exit.standardOutput, "[FrameAnalyzer] 2 frames in "), 1u) << exit.standardOutput;
    EXPECT_NE(exit.standardOutput.find("[PipelineHarness] Settled 7 of 7 frames"), std::string::npos);

    EXPECT_EQ(queryRows(database(),
                        "SELECT analyzed, retry_count, COUNT(*) FROM frames GROUP BY analyzed, retry_count"),
              std::vector<std::string>{"1|0|7"});
    // Each frame got exactly one observation describing its own image (the backend states the
    // image's size and a digest of its bytes), with apps, topics and the run's statistics.
    const auto observations = queryRows(
        database(),
        "SELECT o.image_path = f.image_path, o.timestamp = f.timestamp, o.activity_type, o.apps, o.topics, "
        "json_extract(o.vlm_stats, '$.batch_size'), json_extract(o.vlm_stats, '$.inference_ms'), "
        "o.vlm_description LIKE 'Image 320x180 (%' FROM observations o JOIN frames f ON f.id = o.frame_id "
        "ORDER BY f.timestamp");
    ASSERT_EQ(observations.size(), 7u);
    for (std::size_t i = 0; i < observations.size(); ++i) {
        const std::string batch = i < 5 ? "5" : "2";
        EXPECT_EQ(observations[i], "1|1|other|[\"Test Backend\"]|[\"320x180\"]|" + batch + "|250|1") << i;
    }
    EXPECT_EQ(queryRows(database(), "SELECT COUNT(DISTINCT vlm_description) FROM observations"),
              std::vector<std::string>{"7"});

    // The full-text index finds each description by a word of its own.
    const auto digests =
        queryRows(database(),
                  "SELECT o.id, substr(o.vlm_description, instr(o.vlm_description, 'digest ') + 7, 8) "
                  "FROM observations o");
    for (const std::string& row : digests) {
        const std::string id = row.substr(0, row.find('|'));
        const std::string digest = row.substr(row.find('|') + 1);
        EXPECT_EQ(queryRows(database(),
                            "SELECT o.id FROM observations_fts JOIN observations o ON o.seq = "
                            "observations_fts.rowid WHERE observations_fts MATCH '\"" +
                                digest + "\"'"),
                  std::vector<std::string>{id})
            << digest;
    }
}

TEST_F(PipelineHarnessSlow, FramesCapturedFromAnXServerGoTheWholeRoad) {
    orvalen::testing::XvfbServer server("1280x720x24");
    const auto exit = runHarness({"--capture", "3"}, {{"DISPLAY", server.display()}});
    ASSERT_TRUE(exit.exited && exit.code == 0) << exit.standardOutput << exit.standardError;

    // Captured at half the monitor's size, as the recorder keeps frames.
    EXPECT_EQ(queryRows(database(), "SELECT width, height, analyzed, COUNT(*) FROM frames GROUP BY 1, 2, 3"),
              std::vector<std::string>{"640|360|1|3"});
    EXPECT_EQ(queryRows(database(),
                        "SELECT COUNT(*) FROM observations WHERE vlm_description LIKE 'Image 640x360 (%'"),
              std::vector<std::string>{"3"});
}

TEST_F(PipelineHarnessSlow, ABridgeThatDiesMidRequestCostsOneAttemptPerFrameAndGivesUpAfterThree) {
    const auto exit = runHarness({"--generate", "2", "--max-cycles", "20"},
                                 {{"ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "close-mid-request"}});
    ASSERT_TRUE(exit.exited && exit.code == 0) << exit.standardOutput << exit.standardError;

    EXPECT_EQ(occurrences(exit.standardOutput,
                          "[FrameAnalyzer] Bridge died during inference — marking 2 frames failed, stopping"),
              3u)
        << exit.standardOutput;
    EXPECT_EQ(occurrences(exit.standardOutput, "Inference queue circuit open"), 0u);
    EXPECT_NE(exit.standardOutput.find("3 bridge deaths"), std::string::npos) << exit.standardOutput;
    EXPECT_EQ(queryRows(database(),
                        "SELECT analyzed, retry_count, COUNT(*) FROM frames GROUP BY analyzed, retry_count"),
              std::vector<std::string>{"2|3|2"});
    EXPECT_TRUE(queryRows(database(), "SELECT id FROM observations").empty());
}

TEST_F(PipelineHarnessSlow, TheDescriptionsEntitiesLandInTheDatabase) {
    const std::filesystem::path model = home_.path() / "tiny-gliner2";
    orvalen::testing::runGliner2Reference({"checkpoint", model.string(), "--for-extraction"});

    const auto exit = runHarness({"--generate", "3", "--gliner", model.string()});
    ASSERT_TRUE(exit.exited && exit.code == 0) << exit.standardOutput << exit.standardError;
    EXPECT_NE(exit.standardOutput.find("[GLiNER] Model loaded successfully"), std::string::npos);
    EXPECT_NE(exit.standardOutput.find("[PipelineHarness] Entity extraction: 3 descriptions in "),
              std::string::npos)
        << exit.standardOutput;

    // What the model finds in the stored descriptions, through the recorder's filter.
    const auto observations =
        queryRows(database(), "SELECT id, vlm_description FROM observations ORDER BY id");
    ASSERT_EQ(observations.size(), 3u);
    std::vector<std::string> ids;
    std::vector<std::string> descriptions;
    for (const std::string& row : observations) {
        ids.push_back(row.substr(0, row.find('|')));
        descriptions.push_back(row.substr(row.find('|') + 1));
    }
    entities::GLiNEREntityExtractor extractor(model.string());
    asio::io_context context;
    std::vector<std::vector<entities::ExtractedEntity>> found;
    {
        const orvalen::testing::CapturedStandardOutput quiet;  // the span head lists its tensors
        found = orvalen::testing::runBlocking(context, extractor.extract(descriptions));
    }
    std::vector<std::string> expected;
    for (std::size_t index = 0; index < descriptions.size(); ++index) {
        for (const entities::ExtractedEntity& entity : entities::EntityFilter::apply(found[index], 0.5)) {
            expected.push_back(ids[index] + "|" + entity.kind + "|" + entity.value);
        }
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());  // the store keeps one
    ASSERT_FALSE(expected.empty()) << "the checkpoint must find entities for this test to mean anything";

    EXPECT_EQ(queryRows(database(),
                        "SELECT observation_id, entity_kind, entity_value FROM observation_entities "
                        "ORDER BY 1, 2, 3"),
              expected);
    EXPECT_EQ(
        queryRows(database(), "SELECT status, COUNT(*) FROM observation_entity_attempts GROUP BY status"),
        std::vector<std::string>{"completed|3"});
}

}  // namespace
}  // namespace orvalen::app

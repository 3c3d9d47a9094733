// RecorderEndToEndTests.cpp: one whole run of the real recorder program, offline, in a temporary
// home where it analyses what it captures (AnalysingRecorderHome.h). The recorder builds its managed
// environment, starts the model bridge with the bridge's built-in test backend, captures the screen
// the test painted on Xvfb, saves the frames' observations with their entities, and the query tool
// it installed finds an observation by a word of its description. SIGTERM then ends the recorder,
// and its bridge, in an orderly way.
#include "AnalysingRecorderHome.h"
#include "RecorderProcess.h"

#include <Foundation/Sha256.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::queryRows;
using ::orvalen::testing::TemporaryHome;
using testing::quit;
using testing::recorderPath;

// Building the environment (venv and an offline pip run) and the bridge's start take a few seconds;
// these bounds only stop a run that went wrong.
constexpr auto kAnalysisStartTimeout = 60s;
constexpr auto kFirstObservationTimeout = 30s;
constexpr auto kQueryTimeout = 30s;

class RecorderEndToEndSlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = testing::AnalysingRecorderHome::skipReason()) {
            GTEST_SKIP() << *reason;
        }
        setup_.emplace();
    }

    const TemporaryHome& home() const { return setup_->home(); }

    // Runs the query tool the recorder installed, as an agent would, and reads its reply.
    nlohmann::json search(const std::string& word) const {
        ChildProcess tool(
            {(home().orvalenFolder() / "bin" / "orvalen-query").string(), "--json", "search", word},
            {{"HOME", home().path().string()}, {"TZ", "UTC"}});
        const auto exit = tool.waitFor(kQueryTimeout);
        if (!exit) {
            ADD_FAILURE() << "the query tool did not answer within " << kQueryTimeout.count() << " s";
            return nullptr;
        }
        EXPECT_TRUE(exit->exited && exit->code == 0) << exit->standardOutput << exit->standardError;
        return nlohmann::json::parse(exit->standardOutput, nullptr, false);
    }

    std::optional<testing::AnalysingRecorderHome> setup_;
};

TEST_F(RecorderEndToEndSlow, CapturedFramesAreAnalysedAndTheQueryToolFindsThem) {
    ChildProcess recorder({recorderPath()}, setup_->environment());
    ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Python ready: " + setup_->venvPython().string(),
                                       kAnalysisStartTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(recorder.waitForOutput(
        "[PythonBridge] Ready. Socket connected at " + setup_->socket().string(), kAnalysisStartTimeout))
        << recorder.standardOutputSoFar();

    // An observation whose entities have been looked for, of a frame marked analysed: the analysis
    // has gone all the way. (The frame is marked last, after the entities, so a test that found the
    // observation alone could look before the mark.)
    const std::string analysed =
        "SELECT o.id, o.vlm_description, o.apps, f.image_path, f.width, f.height "
        "FROM observations o JOIN frames f ON f.id = o.frame_id AND f.analyzed = 1 "
        "JOIN observation_entity_attempts a ON a.observation_id = o.id AND a.status = 'completed' "
        "ORDER BY f.timestamp";
    std::vector<std::string> rows;
    EXPECT_TRUE(::orvalen::testing::eventually(
        [&] {
            recorder.standardOutputSoFar();  // keeps its output pipe from filling up meanwhile
            rows = queryRows(setup_->database(), analysed);
            return !rows.empty();
        },
        kFirstObservationTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_FALSE(rows.empty());
    const std::string output = recorder.standardOutputSoFar();
    EXPECT_NE(output.find("[orvalen-recorder] \u2705 Selected VLM model: "), std::string::npos) << output;
    EXPECT_NE(output.find("[GLiNER] Model loaded successfully"), std::string::npos) << output;

    // The first analysed frame: the backend described the very JPEG file the recorder captured.
    std::vector<std::string> columns;
    for (std::size_t start = 0, bar = 0; bar != std::string::npos; start = bar + 1) {
        bar = rows.front().find('|', start);
        columns.push_back(rows.front().substr(start, bar == std::string::npos ? bar : bar - start));
    }
    ASSERT_EQ(columns.size(), 6u) << rows.front();
    const std::string& observationId = columns[0];
    const std::string& description = columns[1];
    const fs::path image = columns[3];
    EXPECT_EQ(columns[2], "[\"Test Backend\"]");
    EXPECT_EQ(image.parent_path().parent_path(), setup_->framesFolder());
    const std::string digest = sha256HexOfFile(image).value_or("unreadable").substr(0, 8);
    EXPECT_EQ(description, "Image " + columns[4] + "x" + columns[5] + " (" +
                               std::to_string(fs::file_size(image)) + " bytes, digest " + digest + ")");

    // The digest is a word of that description alone.
    const nlohmann::json reply = search(digest);
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    const nlohmann::json& results = reply.at("data").at("results");
    ASSERT_EQ(results.size(), 1u) << reply.dump();
    EXPECT_EQ(results[0].value("observation_id", ""), observationId);
    EXPECT_EQ(results[0].value("vlm_description", ""), description);
    EXPECT_EQ(results[0].value("applications", nlohmann::json()), nlohmann::json::array({"Test Backend"}));

    const auto exit = quit(recorder, SIGTERM);
    EXPECT_NE(exit.standardOutput.find("[orvalen-recorder] SIGTERM \u2014 shutting down"), std::string::npos);
    EXPECT_NE(exit.standardOutput.find("[orvalen-recorder] applicationWillTerminate \u2014 cleaning up"),
              std::string::npos);
    // The bridge ended with the recorder: nothing serves its socket any more. (On SIGTERM the bridge
    // removes the socket as it leaves; when the recorder's exit overtakes that on a busy machine, the
    // kernel ends the bridge, and the next start replaces the file.)
    EXPECT_TRUE(::orvalen::testing::eventually([&] { return !setup_->bridgeSocketIsServed(); }, 10s));
}

}  // namespace
}  // namespace orvalen::app

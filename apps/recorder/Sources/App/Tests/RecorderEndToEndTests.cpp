// RecorderEndToEndTests.cpp: one whole run of the real recorder program, offline, in a temporary
// home where it analyses what it captures (AnalysingRecorderHome.h). The recorder builds its managed
// environment, starts the model bridge with the bridge's built-in test backend, captures the screen
// the test painted on Xvfb, saves the frames' observations with their entities, and the query tool
// it installed finds an observation by a word of its description. SIGTERM then ends the recorder,
// and its bridge, in an orderly way.
#include "AnalysedWork.h"
#include "AnalysingRecorderHome.h"
#include "RecorderProcess.h"

#include <Foundation/Sha256.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/QueryRows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ChildProcess;
using testing::quit;
using testing::recorderPath;

// Building the environment (venv and an offline pip run) and the bridge's start take a few seconds;
// these bounds only stop a run that went wrong.
constexpr auto kAnalysisStartTimeout = 60s;
constexpr auto kFirstObservationTimeout = 30s;

class RecorderEndToEndSlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = testing::AnalysingRecorderHome::skipReason()) {
            GTEST_SKIP() << *reason;
        }
        setup_.emplace();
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
    // has gone all the way.
    const auto analysed =
        testing::waitForAnalysedObservation(recorder, setup_->database(), kFirstObservationTimeout);
    ASSERT_TRUE(analysed) << recorder.standardOutputSoFar();
    const std::string output = recorder.standardOutputSoFar();
    EXPECT_NE(output.find("[orvalen-recorder] \u2705 Selected VLM model: "), std::string::npos) << output;
    EXPECT_NE(output.find("[GLiNER] Model loaded successfully"), std::string::npos) << output;

    // The first analysed frame: the backend described the very JPEG file the recorder captured.
    EXPECT_EQ(analysed->apps, "[\"Test Backend\"]");
    EXPECT_EQ(analysed->imagePath.parent_path().parent_path(), setup_->framesFolder());
    const std::string digest = sha256HexOfFile(analysed->imagePath).value_or("unreadable").substr(0, 8);
    EXPECT_EQ(analysed->description, "Image " + analysed->widthPx + "x" + analysed->heightPx + " (" +
                                         std::to_string(fs::file_size(analysed->imagePath)) +
                                         " bytes, digest " + digest + ")");

    // The digest is a word of that description alone.
    const nlohmann::json reply = testing::searchWithInstalledQueryTool(setup_->home(), digest);
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    const nlohmann::json& results = reply.at("data").at("results");
    ASSERT_EQ(results.size(), 1u) << reply.dump();
    EXPECT_EQ(results[0].value("observation_id", ""), analysed->observationId);
    EXPECT_EQ(results[0].value("vlm_description", ""), analysed->description);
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

// An orderly quit while a batch is in the bridge stops the bridge under the batch's feet: that is no
// failed try of those frames. Three such quits used to give them up without their ever being
// described; now they wait, untouched, and the next run describes them.
TEST_F(RecorderEndToEndSlow, AQuitWhileABatchIsInTheBridgeCostsItsFramesNoTry) {
    auto environment = setup_->environment();
    environment["ORVALEN_BRIDGE_TEST_MISBEHAVIOUR"] = "slow";  // holds the first batch...
    environment["ORVALEN_BRIDGE_TEST_DELAY"] = "120";          // ...until the quit
    const std::string triedFrames = "SELECT count(*) FROM frames WHERE retry_count > 0 OR analyzed <> 0";
    for (int run = 1; run <= 3; ++run) {
        ChildProcess recorder({recorderPath()}, environment);
        const fs::path status = setup_->home().orvalenFolder() / "pipeline-status.json";
        std::error_code ignored;
        fs::remove(status, ignored);  // the status of the run before would not do
        const bool batchInBridge = ::orvalen::testing::eventually(
            [&] {
                recorder.standardOutputSoFar();
                const auto snapshot =
                    nlohmann::json::parse(readFileContents(status).value_or(""), nullptr, false);
                return snapshot.is_object() && snapshot["bridge"].is_object() &&
                       snapshot["bridge"].value("method", "") == "vlm_infer";
            },
            kAnalysisStartTimeout);
        ASSERT_TRUE(batchInBridge) << "run " << run << ": " << recorder.standardOutputSoFar();
        const auto exit = quit(recorder, SIGTERM);
        EXPECT_EQ(exit.standardOutput.find("Bridge died during inference"), std::string::npos)
            << exit.standardOutput;
        EXPECT_EQ(::orvalen::testing::queryRows(setup_->database(), triedFrames),
                  std::vector<std::string>{"0"})
            << "run " << run << ": a quit counted a try\n"
            << exit.standardOutput;
    }
    // A run with a bridge that answers describes the frames the quits left waiting.
    ChildProcess recorder({recorderPath()}, setup_->environment());
    const auto analysed =
        testing::waitForAnalysedObservation(recorder, setup_->database(), kAnalysisStartTimeout);
    EXPECT_TRUE(analysed) << recorder.standardOutputSoFar();
    EXPECT_EQ(quit(recorder, SIGTERM).code, 0);
    EXPECT_EQ(
        ::orvalen::testing::queryRows(setup_->database(), "SELECT count(*) FROM frames WHERE analyzed = 2"),
        std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace orvalen::app

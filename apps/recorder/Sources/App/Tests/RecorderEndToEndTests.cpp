// RecorderEndToEndTests.cpp: one whole run of the real recorder program, offline, in a temporary
// home. The runtime assets lie on disk as a completed fetch leaves them: the machine's Python as the
// standalone interpreter, a wheelhouse of stub packages (StubWheelhouse.h), model folders for every
// frame-analysis model the policy may pick and a tiny GLiNER2 checkpoint, each with its ".verified"
// marker. The recorder builds its managed environment from them, starts the model bridge with the
// bridge's built-in test backend (which describes each frame's JPEG by its size and digest),
// captures the screen the test painted on Xvfb, saves the frames' observations with their entities,
// and the query tool it installed finds an observation by a word of its description. SIGTERM then
// ends the recorder, and its bridge, in an orderly way.
#include "RecorderProcess.h"

#include <App/OrvalenRecorderDelegate.h>
#include <Bridge/BridgeSocket.h>
#include <Foundation/Sha256.h>
#include <Gliner2TestSupport/Gliner2Reference.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/DesktopXClient.h>
#include <RecorderTestSupport/StubWheelhouse.h>
#include <Setup/BootstrapPolicy.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::queryRows;
using ::orvalen::testing::TemporaryHome;
using ::orvalen::testing::XvfbServer;
using testing::quit;
using testing::recorderEnvironment;
using testing::recorderPath;

// Building the environment (venv and an offline pip run) and the bridge's start take a few seconds;
// these bounds only stop a run that went wrong.
constexpr auto kAnalysisStartTimeout = 60s;
constexpr auto kFirstObservationTimeout = 30s;
constexpr auto kQueryTimeout = 30s;

// Whether a process accepts connections on the Unix socket at `path`.
bool socketIsServed(const fs::path& path) {
    const int connection = bridge::connectUnixSocket(path.string());
    if (connection < 0) {
        return false;
    }
    ::close(connection);
    return true;
}

// Every frame-analysis model the policy may choose, whatever this computer's memory.
constexpr const char* kAnalysisModels[] = {"qwen3.5-vlm-2b", "qwen3.5-vlm-0.8b"};

class RecorderEndToEndSlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(::orvalen::testing::kStubWheelWriterPython)) {
            GTEST_SKIP() << "needs " << ::orvalen::testing::kStubWheelWriterPython << " with venv";
        }
        if (setup::BootstrapPolicy::frameAnalysisModelAssetIDs(OrvalenRecorderDelegate::getHostRamGB()).empty()) {
            GTEST_SKIP() << "no frame-analysis model fits this computer's memory";
        }
        installAssets();
        // Qt's runtime folder, inside the home too.
        fs::create_directories(runtimeFolder());
        fs::permissions(runtimeFolder(), fs::perms::owner_all, fs::perm_options::replace);
        // Something to capture: a frame of colour with a panel in the middle.
        ::orvalen::testing::DesktopXClient desktop(xvfb_.display());
        const auto [widthPx, heightPx] = desktop.screenSizePx();
        desktop.fill(0, 0, widthPx, heightPx, 0x2050a0);
        desktop.fill(widthPx / 4, heightPx / 4, widthPx / 2, heightPx / 2, 0xf0c020);
    }

    fs::path assetFolder(const std::string& category, const std::string& id) const {
        return home_.orvalenFolder() / "assets" / category / id;
    }
    fs::path runtimeFolder() const { return home_.path() / "runtime"; }
    fs::path venvPython() const { return home_.orvalenFolder() / "venv" / "bin" / "python3"; }
    fs::path socket() const { return home_.path() / "recorder-vlm.sock"; }
    fs::path database() const { return home_.orvalenFolder() / "orvalen.db"; }

    // The asset folders with their contents, each marked verified last, as a fetch leaves them.
    void installAssets() {
        const fs::path standalone = assetFolder("runtime", "python-standalone");
        fs::create_directories(standalone / "python" / "bin");
        fs::create_symlink(::orvalen::testing::kStubWheelWriterPython, standalone / "python" / "bin" / "python3");
        markVerified(standalone);
        markVerified(::orvalen::testing::writeStubWheelhouse(assetFolder("runtime", "python-deps")));
        for (const char* model : kAnalysisModels) {
            // The test backend loads nothing; the recorder wants the model's config.json there.
            home_.writeFile(fs::relative(assetFolder("models", model) / "config.json", home_.path()), "{}");
            markVerified(assetFolder("models", model));
        }
        const fs::path gliner = assetFolder("models", "gliner-ner");
        ::orvalen::testing::runGliner2Reference({"checkpoint", gliner.string(), "--for-extraction"});
        markVerified(gliner);
    }
    void markVerified(const fs::path& folder) const {
        home_.writeFile(fs::relative(folder / ".verified", home_.path()), "");
    }

    ::orvalen::testing::EnvironmentOverrides environment() const {
        auto environment = recorderEnvironment(home_, xvfb_.display());
        environment["XDG_RUNTIME_DIR"] = runtimeFolder().string();
        environment["ORVALEN_BRIDGE_TEST_BACKEND"] = "1";
        environment["ORVALEN_MLX_RECORDER_SOCKET"] = socket().string();
        for (const char* name : {"ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "ORVALEN_BRIDGE_PATH", "ORVALEN_VLM_MODEL",
                                 "ORVALEN_ANALYZE_BATCH_SIZE", "ORVALEN_VLM_TIMEOUT"}) {
            environment[name] = std::nullopt;
        }
        return environment;
    }

    // Runs the query tool the recorder installed, as an agent would, and reads its reply.
    nlohmann::json search(const std::string& word) const {
        ChildProcess tool({(home_.orvalenFolder() / "bin" / "orvalen-query").string(), "--json", "search", word},
                          {{"HOME", home_.path().string()}, {"TZ", "UTC"}});
        const auto exit = tool.waitFor(kQueryTimeout);
        if (!exit) {
            ADD_FAILURE() << "the query tool did not answer within " << kQueryTimeout.count() << " s";
            return nullptr;
        }
        EXPECT_TRUE(exit->exited && exit->code == 0) << exit->standardOutput << exit->standardError;
        return nlohmann::json::parse(exit->standardOutput, nullptr, false);
    }

    TemporaryHome home_;
    XvfbServer xvfb_;
};

TEST_F(RecorderEndToEndSlow, CapturedFramesAreAnalysedAndTheQueryToolFindsThem) {
    ChildProcess recorder({recorderPath()}, environment());
    ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Python ready: " + venvPython().string(),
                                       kAnalysisStartTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(recorder.waitForOutput("[PythonBridge] Ready. Socket connected at " + socket().string(),
                                       kAnalysisStartTimeout))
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
            rows = queryRows(database(), analysed);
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
    EXPECT_EQ(image.parent_path().parent_path(), home_.orvalenFolder() / "frames");
    const std::string digest = sha256HexOfFile(image).value_or("unreadable").substr(0, 8);
    EXPECT_EQ(description, "Image " + columns[4] + "x" + columns[5] + " (" + std::to_string(fs::file_size(image)) +
                               " bytes, digest " + digest + ")");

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
    EXPECT_TRUE(::orvalen::testing::eventually([&] { return !socketIsServed(socket()); }, 10s));
}

}  // namespace
}  // namespace orvalen::app

// RuntimeFilesEndToEndTests.cpp: the way analysis gets its files, whole and offline. The runtime-files
// step makes them from stand-ins of their public sources on a loopback server (RuntimeSourceStandIns.h):
// a Python made from this machine's own, the wheelhouse of the bridge's real package set from the
// wheels scripts/setup fetched (.deps/bridge-wheels), the tiny vision-language model laid out as
// shipped and the tiny GLiNER2 checkpoint. Then the real recorder, under Xvfb, takes them through the
// step's manifest (file://, no web server): it copies, verifies and unpacks them, builds its managed
// environment offline from that wheelhouse, and starts the bridge on the model, which widens it to
// float32. A second start fetches nothing; with the bridge's test backend (the tiny model's replies
// are noise) its frames are analysed, the tiny GLiNER2 model looks for their entities, and the query
// tool finds them. A file whose digest is not the manifest's is refused and nothing of it installed
// (that test's files have a wheelhouse of stub packages: the recorder stops before installing it).
#include "AnalysedWork.h"
#include "AnalysingRecorderHome.h"
#include "RecorderProcess.h"
#include "RuntimeSourceStandIns.h"

#include <Foundation/Sha256.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/LoopbackHttpServer.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/StubWheelhouse.h>
#include <Setup/HttpDownload.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::LoopbackHttpServer;
using ::orvalen::testing::TemporaryHome;
using testing::occurrences;
using testing::quit;
using testing::recorderPath;

// Bounds that only stop a run that went wrong: the first start installs the real package set (about
// a minute on two cores) before the bridge loads.
constexpr auto kFirstStartTimeout = 600s;
constexpr auto kAnalysisTimeout = 120s;
constexpr auto kRefusalTimeout = 60s;
constexpr const char* kAssetIDs[] = {"gliner-ner", "python-deps", "python-standalone", "qwen3.5-vlm-0.8b"};

fs::path bridgeWheels() {
    return ::orvalen::testing::depsFolder() / "bridge-wheels";
}

// The step's files made from the stand-ins in a folder of their own, and an empty home under Xvfb
// where the real recorder takes them.
class RuntimeFilesRecorderTest : public ::testing::Test {
protected:
    ~RuntimeFilesRecorderTest() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Makes the files, pip taking the wheels of `wheels` for `requirements`; skips the test when this
    // computer cannot. The files, what the recorder unpacks of them and the reserve its downloads leave
    // free must fit on the temporary folder's disk (`roomTheFilesTake` beside the reserve): on a
    // smaller one, as some CI machines have, the recorder rightly refuses the files.
    void makeFiles(const fs::path& wheels, const fs::path& requirements, std::int64_t roomTheFilesTake) {
        for (const auto& reason :
             {testing::RuntimeSourceStandIns::skipReason(), testing::AnalysingRecorderHome::skipReason(),
              lackOfRoom(roomTheFilesTake)}) {
            if (reason) {
                GTEST_SKIP() << *reason;
            }
        }
        standIns_.emplace(folder_ / "sources", server_);
        const auto made = standIns_->runStep(output(), wheels, requirements);
        ASSERT_TRUE(made.exited && made.code == 0) << made.standardOutput << made.standardError;
        setup_.emplace(testing::AnalysingRecorderHome::Assets::none);
    }

    // The recorder's environment with the step's manifest, the bridge's real path unless
    // `testBackend`, and no other asset host.
    ::orvalen::testing::EnvironmentOverrides environment(const fs::path& manifest, bool testBackend) const {
        auto environment = setup_->environment();
        environment["ORVALEN_ASSET_MANIFEST"] = manifest.string();
        environment["ORVALEN_ASSET_BASE_URL"] = std::nullopt;
        environment["ORVALEN_BRIDGE_PATH"] =
            testBackend ? std::optional<std::string>(::orvalen::testing::bridgeTestBackendScript().string())
                        : std::nullopt;
        return environment;
    }

    std::optional<std::string> lackOfRoom(std::int64_t roomTheFilesTake) const {
        const std::int64_t needed = setup::DownloadLimits::kDefaultKeepFreeBytes + roomTheFilesTake;
        const auto free = freeBytesOnDisk(folder_);
        if (free && *free < needed) {
            return "needs " + std::to_string(needed >> 20) + " MiB free on the disk of " + folder_.string() +
                   " (the runtime files and the reserve the recorder's downloads leave free); it has " +
                   std::to_string(*free >> 20) + " MiB";
        }
        return std::nullopt;
    }

    fs::path output() const { return folder_ / "runtime"; }
    fs::path manifest() const { return output() / "schema.json"; }

    fs::path folder_ = ::orvalen::testing::createTemporaryFolder("orvalen-runtime-files-");
    LoopbackHttpServer server_;
    std::optional<testing::RuntimeSourceStandIns> standIns_;
    std::optional<testing::AnalysingRecorderHome> setup_;
};

// With the bridge's real package set.
class RuntimeFilesEndToEndSlow : public RuntimeFilesRecorderTest {
protected:
    void SetUp() override {
        if (!fs::is_directory(bridgeWheels())) {
            GTEST_SKIP() << "needs the bridge's wheelhouse (scripts/setup fetches .deps/bridge-wheels)";
        }
        // The real package set, installed: about a gigabyte with the files it came from.
        makeFiles(bridgeWheels(),
                  ::orvalen::testing::checkoutFolder() / "scripts" / "bridge-python-requirements.txt",
                  std::int64_t{3} << 29);
    }
};

// With a wheelhouse of stub packages: the recorder refuses a file before it would install anything.
class RuntimeFilesRefusedSlow : public RuntimeFilesRecorderTest {
protected:
    void SetUp() override {
        ::orvalen::testing::writeStubWheelhouse(folder_ / "stub-wheelhouse");
        makeFiles(folder_ / "stub-wheelhouse" / "wheels", folder_ / "stub-wheelhouse" / "requirements.txt",
                  std::int64_t{1} << 28);
    }
};

TEST_F(RuntimeFilesEndToEndSlow, TheStepsFilesGiveTheRecorderItsAnalysisAndNothingIsFetchedTwice) {
    // The step again: everything verifies, nothing is asked of the sources.
    const std::size_t requests = server_.requests().size();
    const auto again = standIns_->runStep(
        output(), bridgeWheels(),
        ::orvalen::testing::checkoutFolder() / "scripts" / "bridge-python-requirements.txt");
    ASSERT_TRUE(again.exited && again.code == 0) << again.standardOutput << again.standardError;
    EXPECT_EQ(occurrences(again.standardOutput, ": already verified ("), 4u) << again.standardOutput;
    EXPECT_EQ(server_.requests().size(), requests);

    // First start: every file taken from the step's folder, the environment built from its
    // wheelhouse, the bridge started on its model.
    ChildProcess first({recorderPath()}, environment(manifest(), false));
    ASSERT_TRUE(first.waitForOutput("[orvalen-recorder] Python ready: " + setup_->venvPython().string(),
                                    kFirstStartTimeout))
        << first.standardOutputSoFar();
    ASSERT_TRUE(first.waitForOutput("[PythonBridge] Ready. Socket connected at " + setup_->socket().string(),
                                    kFirstStartTimeout))
        << first.standardOutputSoFar();
    const auto firstExit = quit(first, SIGTERM);
    for (const char* id : kAssetIDs) {
        SCOPED_TRACE(id);
        EXPECT_NE(firstExit.standardOutput.find(std::string("[Bootstrapper] Downloading asset id=") + id +
                                                " url=file://" + output().string() + "/"),
                  std::string::npos);
        EXPECT_NE(firstExit.standardOutput.find(std::string("[Bootstrapper] Asset verified: id=") + id),
                  std::string::npos);
    }
    EXPECT_NE(firstExit.standardOutput.find("[PythonSetup] Packages installed successfully."),
              std::string::npos);
    const std::string bridgeLog =
        TemporaryHome::readFile(setup_->home().orvalenFolder() / "logs" / "mlx-bridge-recorder-vlm.log");
    // The managed environment's bridge finds the kernels staged beside it and keeps the 4-bit layers
    // and the vision tower's linear layers as shipped, and says which code path each kernel takes.
    EXPECT_NE(
        bridgeLog.find("converted the model for the CPU: 32 quantized layers and 6 half-precision layers "
                       "stay as shipped"),
        std::string::npos)
        << bridgeLog;
    EXPECT_NE(bridgeLog.find("kernel path: int8 products: "), std::string::npos) << bridgeLog;

    // Second start: nothing fetched, the environment reused; frames analysed all the way.
    ChildProcess second({recorderPath()}, environment(manifest(), true));
    ASSERT_TRUE(second.waitForOutput("[PythonBridge] Ready. Socket connected at " + setup_->socket().string(),
                                     kAnalysisTimeout))
        << second.standardOutputSoFar();
    const auto analysed = testing::waitForAnalysedObservation(second, setup_->database(), kAnalysisTimeout);
    ASSERT_TRUE(analysed) << second.standardOutputSoFar();
    const std::string digest = sha256HexOfFile(analysed->imagePath).value_or("unreadable").substr(0, 8);
    const nlohmann::json reply = testing::searchWithInstalledQueryTool(setup_->home(), digest);
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    // The screen did not change between the two starts: frames of both may show the same picture.
    bool found = false;
    for (const nlohmann::json& result : reply.at("data").at("results")) {
        EXPECT_EQ(result.value("vlm_description", ""), analysed->description) << reply.dump();
        found = found || result.value("observation_id", "") == analysed->observationId;
    }
    EXPECT_TRUE(found) << reply.dump();

    const auto secondExit = quit(second, SIGTERM);
    EXPECT_EQ(occurrences(secondExit.standardOutput, "[Bootstrapper] Asset already verified: id="), 8u)
        << "four assets, checked by the asset task and by the environment's build";
    EXPECT_EQ(secondExit.standardOutput.find("[Bootstrapper] Downloading asset"), std::string::npos);
    EXPECT_NE(secondExit.standardOutput.find("venv ready."), std::string::npos);
    EXPECT_NE(secondExit.standardOutput.find("[GLiNER] Model loaded successfully"), std::string::npos);
}

// The manifest names a digest the file does not have: the recorder refuses it with both digests,
// installs nothing of it (no folder, no download, no staging left) and builds no environment.
TEST_F(RuntimeFilesRefusedSlow, AFileWhoseDigestDoesNotMatchIsRefusedAndNothingOfItIsInstalled) {
    std::ifstream text(manifest());
    nlohmann::json altered = nlohmann::json::parse(text);
    std::string actual;
    for (nlohmann::json& entry : altered.at("assets")) {
        if (entry.at("id") == "python-deps") {
            actual = entry.at("variants")[0].at("sha256").get<std::string>();
            entry["variants"][0]["sha256"] = sha256Hex("not the wheelhouse");
        }
    }
    ASSERT_FALSE(actual.empty());
    const fs::path alteredManifest = setup_->home().writeFile("altered/schema.json", altered.dump());

    ChildProcess recorder({recorderPath()}, environment(alteredManifest, true));
    ASSERT_TRUE(
        recorder.waitForOutput("[orvalen-recorder] VLM analysis will not be available", kRefusalTimeout))
        << recorder.standardOutputSoFar();
    const auto exit = quit(recorder, SIGTERM);
    EXPECT_NE(exit.standardOutput.find("[orvalen-recorder] Bootstrap or Python setup failed: SHA256 checksum "
                                       "mismatch: expected=" +
                                       sha256Hex("not the wheelhouse") + ", actual=" + actual),
              std::string::npos)
        << exit.standardOutput;
    const fs::path runtime = setup_->home().orvalenFolder() / "assets" / "runtime";
    EXPECT_FALSE(fs::exists(runtime / "python-deps"));
    for (const auto& entry : fs::directory_iterator(runtime)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".python-deps")) << entry.path();
    }
    EXPECT_FALSE(fs::exists(setup_->home().orvalenFolder() / "venv"));
    EXPECT_TRUE(fs::exists(setup_->home().orvalenFolder() / "assets" / "models" / "gliner-ner" / ".verified"))
        << "the asset before it in id order verified and stays";
}

}  // namespace
}  // namespace orvalen::app

// RuntimeFilesStepTests.cpp: the runtime-files step (scripts/runtime-files) run for real against
// stand-ins of its public sources on a loopback server (RuntimeSourceStandIns.h), with a wheelhouse
// of stub packages: what it refuses and what it says when a source fails it. (The whole path, from
// the step to analysed frames, is RuntimeFilesEndToEndTests.cpp.)
#include "RuntimeSourceStandIns.h"

#include <Foundation/Sha256.h>
#include <Gliner2TestSupport/ScriptedHub.h>
#include <OrvalenTestSupport/LoopbackHttpServer.h>
#include <OrvalenTestSupport/ScopedFileSizeLimit.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/StubWheelhouse.h>
#include <Setup/HostFacts.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::HttpReply;
using ::orvalen::testing::LoopbackHttpServer;
using ::orvalen::testing::TemporaryHome;
using Names = std::vector<std::string>;

// Every file and folder below `folder`, relative, sorted.
Names listTree(const fs::path& folder) {
    Names names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class RuntimeFilesStepSlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = testing::RuntimeSourceStandIns::skipReason()) {
            GTEST_SKIP() << *reason;
        }
        standIns_.emplace(home_.path() / "sources", server_);
        ::orvalen::testing::writeStubWheelhouse(home_.path() / "stub-wheelhouse");
    }

    ChildProcess::Exit runStep(std::optional<std::string> sourcesURL = std::nullopt) const {
        return standIns_->runStep(output_, home_.path() / "stub-wheelhouse" / "wheels",
                                  home_.path() / "stub-wheelhouse" / "requirements.txt",
                                  std::move(sourcesURL));
    }

    TemporaryHome home_;
    LoopbackHttpServer server_;
    std::optional<testing::RuntimeSourceStandIns> standIns_;
    fs::path output_ = home_.path() / "runtime";
};

// A model file whose bytes are not the ones the hub lists is refused by name, with both digests;
// nothing of it is kept, the files that could be made are, and the manifest of the last complete run
// stays exactly as it was.
TEST_F(RuntimeFilesStepSlow, AHubFileThatDoesNotMatchItsListedDigestIsRefused) {
    const auto made = runStep();
    ASSERT_TRUE(made.exited && made.code == 0) << made.standardOutput << made.standardError;
    const std::string manifest = TemporaryHome::readFile(output_ / "schema.json");
    const Names before = listTree(output_);

    // The served weights change after the hub listed their digest, and the archive made from them
    // is gone: the next run must fetch them again.
    const fs::path weights = standIns_->glinerFolder() / "model.safetensors";
    const std::string listed = sha256HexOfFile(weights).value();
    home_.writeFile(fs::relative(weights, home_.path()), "not the weights the hub lists");
    const std::string actual = sha256HexOfFile(weights).value();
    fs::path archive;
    for (const auto& entry : fs::directory_iterator(output_ / "models")) {
        if (entry.path().filename().string().starts_with("gliner-ner-")) {
            archive = entry.path();
        }
    }
    ASSERT_FALSE(archive.empty());
    fs::remove(archive);

    const auto refused = runStep();
    EXPECT_TRUE(refused.exited);
    EXPECT_EQ(refused.code, 1);
    const nlohmann::json& pin = standIns_->modelPin("gliner-ner");
    const std::string url = server_.baseUrl() + "/" + pin.at("repository").get<std::string>() + "/resolve/" +
                            gliner2::testing::kCommit + "/model.safetensors";
    EXPECT_NE(
        refused.standardError.find("runtime-files: cannot fetch gliner-ner model.safetensors from " + url +
                                   ": its SHA-256 is " + actual + ", not the listed " + listed + "\n"),
        std::string::npos)
        << refused.standardError;
    EXPECT_NE(
        refused.standardError.find("runtime-files: 1 of the runtime files could not be made; no manifest "
                                   "written (the manifest made before stays)"),
        std::string::npos)
        << refused.standardError;
    EXPECT_EQ(TemporaryHome::readFile(output_ / "schema.json"), manifest);
    Names expected = before;
    std::erase(expected, fs::relative(archive, output_).string());
    EXPECT_EQ(listTree(output_), expected) << "no partial file, no work folder, the other archives kept";
}

// Sources that cannot be reached are each named with the file, the address and the reason; the
// step goes on with what it can make and exits 1 without writing a manifest.
TEST_F(RuntimeFilesStepSlow, UnreachableSourcesAreNamedAndNoManifestIsWritten) {
    const std::string nowhere = "http://127.0.0.1:1";  // nothing listens on port 1
    const auto failed = runStep(nowhere);
    EXPECT_TRUE(failed.exited);
    EXPECT_EQ(failed.code, 1);
    const nlohmann::json& python = standIns_->pins().at("python");
    const std::string file = python.at("archives").at(setup::hostArch()).at("file").get<std::string>();
    std::string encoded = file;
    encoded.replace(encoded.find('+'), 1, "%2B");
    const std::string refused = ": [Errno 111] Connection refused\n";
    EXPECT_NE(
        failed.standardError.find("runtime-files: cannot fetch the standalone Python (" + file + ") from " +
                                  nowhere + "/astral-sh/python-build-standalone/releases/download/" +
                                  python.at("release").get<std::string>() + "/" + encoded + refused),
        std::string::npos)
        << failed.standardError;
    EXPECT_NE(
        failed.standardError.find(
            "runtime-files: python-deps: not made, since the standalone Python it is made with is missing\n"),
        std::string::npos)
        << failed.standardError;
    for (const char* id : {"qwen3.5-vlm-0.8b", "gliner-ner"}) {
        const nlohmann::json& pin = standIns_->modelPin(id);
        const std::string repository = pin.at("repository").get<std::string>();
        const std::string revision = pin.at("revision").get<std::string>();
        EXPECT_NE(failed.standardError.find("runtime-files: cannot fetch the file list of " + repository +
                                            " at " + revision + " from " + nowhere + "/api/models/" +
                                            repository + "/revision/" + revision + "?blobs=true" + refused),
                  std::string::npos)
            << failed.standardError;
    }
    EXPECT_NE(failed.standardError.find(
                  "runtime-files: 4 of the runtime files could not be made; no manifest written\n"),
              std::string::npos)
        << failed.standardError;
    EXPECT_EQ(listTree(output_), Names{".lock"});
    EXPECT_TRUE(server_.requests().empty());
}

// Replies that are not HTTP to the end (a chunked body cut inside a chunk, a server that speaks
// something else) fail their file with its address and what was wrong, never the whole step with a
// traceback: the files after them are still made.
TEST_F(RuntimeFilesStepSlow, BrokenRepliesFailTheirFileByNameAndTheOtherFilesAreStillMade) {
    const nlohmann::json& gliner = standIns_->modelPin("gliner-ner");
    const std::string weightsPath = "/" + gliner.at("repository").get<std::string>() + "/resolve/" +
                                    gliner2::testing::kCommit + "/model.safetensors";
    server_.setReply(weightsPath, HttpReply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                 "1000\r\n" +
                                                 std::string(100, 'w')));
    const nlohmann::json& vlm = standIns_->modelPin("qwen3.5-vlm-0.8b");
    const std::string repository = vlm.at("repository").get<std::string>();
    const std::string revision = vlm.at("revision").get<std::string>();
    const std::string listingPath = "/api/models/" + repository + "/revision/" + revision;
    server_.setReply(listingPath, HttpReply::raw("SSH-2.0-OpenSSH_9.2\r\n"));

    const auto step = runStep();

    EXPECT_TRUE(step.exited);
    EXPECT_EQ(step.code, 1);
    EXPECT_EQ(step.standardError.find("Traceback"), std::string::npos) << step.standardError;
    EXPECT_NE(step.standardError.find("runtime-files: cannot fetch gliner-ner model.safetensors from " +
                                      server_.url(weightsPath) +
                                      ": the reply broke off in the middle (IncompleteRead("),
              std::string::npos)
        << step.standardError;
    EXPECT_NE(
        step.standardError.find("runtime-files: cannot fetch the file list of " + repository + " at " +
                                revision + " from " + server_.url(listingPath) +
                                "?blobs=true: the reply is not HTTP (BadStatusLine: SSH-2.0-OpenSSH_9.2)\n"),
        std::string::npos)
        << step.standardError;
    EXPECT_NE(step.standardError.find(
                  "runtime-files: 2 of the runtime files could not be made; no manifest written\n"),
              std::string::npos)
        << step.standardError;
    const Names made = listTree(output_);
    for (const std::string start : {"runtime/python-standalone-", "runtime/python-deps-"}) {
        EXPECT_EQ(std::count_if(made.begin(), made.end(),
                                [&](const std::string& name) { return name.starts_with(start); }),
                  1)
            << start << " is made all the same";
    }
    EXPECT_EQ(std::count_if(made.begin(), made.end(),
                            [](const std::string& name) {
                                return name.find(".part-") != std::string::npos || name.starts_with(".work");
                            }),
              0)
        << "nothing half-made is left";
}

// A disk that fills up while a file is made (here: a file-size limit the step inherits) fails that
// file with its name, its source and the system's reason; its work folder goes with it, and the step
// goes on with the files after it.
TEST_F(RuntimeFilesStepSlow, AFullDiskFailsTheFileBeingMadeByNameAndLeavesNoWorkFolder) {
    const auto made = runStep();
    ASSERT_TRUE(made.exited && made.code == 0) << made.standardOutput << made.standardError;
    const std::string manifest = TemporaryHome::readFile(output_ / "schema.json");
    std::string deps;
    for (const std::string& name : listTree(output_)) {
        if (name.starts_with("runtime/python-deps-")) {
            deps = name;
        }
    }
    ASSERT_FALSE(deps.empty());
    fs::remove(output_ / deps);
    const Names before = listTree(output_);

    ChildProcess::Exit full;
    {
        // The stand-in interpreter's program is megabytes: unpacking it to make the wheelhouse fails.
        const ::orvalen::testing::ScopedFileSizeLimit limit(512 * 1024);
        full = runStep();
    }

    EXPECT_TRUE(full.exited);
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(full.standardError.find("Traceback"), std::string::npos) << full.standardError;
    EXPECT_NE(full.standardError.find("runtime-files: cannot make python-deps (" + deps + ") from " +
                                      (home_.path() / "stub-wheelhouse" / "wheels").string() +
                                      " with the packages of requirements.txt: File too large ("),
              std::string::npos)
        << full.standardError;
    for (const char* id : {"qwen3.5-vlm-0.8b", "gliner-ner"}) {
        EXPECT_NE(full.standardOutput.find(std::string(id) + ": already verified ("), std::string::npos)
            << "the step went on: " << full.standardOutput;
    }
    EXPECT_EQ(listTree(output_), before) << "no work folder and no partial file are left";
    EXPECT_EQ(TemporaryHome::readFile(output_ / "schema.json"), manifest);
}

}  // namespace
}  // namespace orvalen::app

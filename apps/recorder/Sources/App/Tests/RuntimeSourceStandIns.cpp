// RuntimeSourceStandIns.cpp: see RuntimeSourceStandIns.h.
#include "RuntimeSourceStandIns.h"

#include <Foundation/Sha256.h>
#include <Gliner2TestSupport/Gliner2Reference.h>
#include <Gliner2TestSupport/ScriptedHub.h>
#include <OrvalenTestSupport/BridgeTestModel.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <Setup/HostFacts.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace orvalen::app::testing {

namespace fs = std::filesystem;
using ::orvalen::testing::ChildProcess;

namespace {

// The machine's own interpreter: its venv module makes the stand-in, and it runs the step.
constexpr const char* kMachinePython = "/usr/bin/python3";

void run(std::vector<std::string> argv, std::chrono::seconds timeout) {
    ChildProcess child(argv);
    const auto exit = child.waitFor(timeout);
    if (!exit || !exit->exited || exit->code != 0) {
        throw std::runtime_error("cannot run " + argv.front() + " " + argv.at(1) + ": " +
                                 (exit ? exit->standardError : "still running at the deadline"));
    }
}

std::string digestOf(const fs::path& file) {
    const auto digest = sha256HexOfFile(file);
    if (!digest) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return *digest;
}

// The address path of a release file as the step asks for it: "+" percent-encoded.
std::string releasePath(const nlohmann::json& python, const std::string& file) {
    std::string encoded;
    for (const char character : file) {
        encoded += character == '+' ? std::string("%2B") : std::string(1, character);
    }
    return "/" + python.at("repository").get<std::string>() + "/releases/download/" +
           python.at("release").get<std::string>() + "/" + encoded;
}

}  // namespace

std::optional<std::string> RuntimeSourceStandIns::skipReason() {
    if (!fs::exists(kMachinePython)) {
        return std::string("needs ") + kMachinePython + " with venv";
    }
    if (!fs::exists(::orvalen::testing::bridgeTestPython())) {
        return "needs the bridge's test environment (scripts/setup builds .deps/bridge-venv)";
    }
    return std::nullopt;
}

RuntimeSourceStandIns::RuntimeSourceStandIns(const fs::path& folder,
                                             ::orvalen::testing::LoopbackHttpServer& server)
    : folder_(folder), server_(server) {
    std::ifstream pinsText(::orvalen::testing::checkoutFolder() / "scripts" / "runtime-pins.json");
    pins_ = nlohmann::json::parse(pinsText);

    // The interpreter: a virtual environment of this machine's Python with copies of its programs
    // (the archive holds no link out of itself) and pip, laid out as the install-only archives are.
    fs::create_directories(folder_ / "python-source");
    run({kMachinePython, "-m", "venv", "--copies", (folder_ / "python-source" / "python").string()},
        std::chrono::seconds(120));
    const fs::path archive = folder_ / "python.tar.gz";
    run({"/usr/bin/tar", "-C", (folder_ / "python-source").string(), "-czf", archive.string(), "python"},
        std::chrono::seconds(120));
    nlohmann::json& python = pins_.at("python");
    nlohmann::json& pinned = python.at("archives").at(setup::hostArch());
    pinned["sha256"] = digestOf(archive);
    server_.setReply(releasePath(python, pinned.at("file").get<std::string>()),
                     ::orvalen::testing::HttpReply::file(archive));

    // The models, at the revisions the pins name.
    ::orvalen::testing::writeTestVlmModel(vlmFolder(), "shipped", "tiny");
    fs::create_directories(glinerFolder());
    ::orvalen::testing::runGliner2Reference({"checkpoint", glinerFolder().string(), "--for-extraction"});
    for (const auto& [id, modelFolder] :
         {std::pair{"qwen3.5-vlm-0.8b", vlmFolder()}, std::pair{"gliner-ner", glinerFolder()}}) {
        const nlohmann::json& pin = modelPin(id);
        gliner2::testing::serveFolder(server_, pin.at("repository").get<std::string>(), modelFolder,
                                      {"README.md"}, pin.at("revision").get<std::string>(), digestOf);
    }
    std::ofstream(pinsFile()) << pins_.dump(2);
}

const nlohmann::json& RuntimeSourceStandIns::modelPin(const std::string& assetID) const {
    for (const nlohmann::json& pin : pins_.at("models")) {
        if (pin.at("id") == assetID) {
            return pin;
        }
    }
    throw std::runtime_error("no pinned model " + assetID);
}

ChildProcess::Exit RuntimeSourceStandIns::runStep(const fs::path& output, const fs::path& wheels,
                                                  const fs::path& requirements,
                                                  std::optional<std::string> sourcesURL) const {
    const std::string sources = sourcesURL.value_or(server_.baseUrl());
    ChildProcess step(
        {kMachinePython, (::orvalen::testing::checkoutFolder() / "scripts" / "runtime-files").string(),
         "--output", output.string(), "--pins", pinsFile().string(), "--requirements", requirements.string(),
         "--github-url", sources, "--hf-endpoint", sources},
        {{"PIP_NO_INDEX", "1"},
         {"PIP_FIND_LINKS", wheels.string()},
         {"PIP_INDEX_URL", std::nullopt},
         {"PIP_CONFIG_FILE", "/dev/null"},
         {"HF_ENDPOINT", std::nullopt}});
    return step.waitFor(std::chrono::minutes(10)).value_or(ChildProcess::Exit{});
}

}  // namespace orvalen::app::testing

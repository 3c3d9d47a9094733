// RuntimeSourceStandIns.h: the public sources of the runtime-files step (scripts/runtime-files),
// played on a loopback server for its tests, offline: python-build-standalone's release download
// (a Python made from this machine's own interpreter, with pip), Hugging Face's file API for the two
// model repositories and revisions the pins name (the tiny vision-language model testing/vlm_model
// writes, laid out as shipped: bfloat16 with 4-bit language layers, and the tiny GLiNER2 checkpoint
// of testing/gliner2_reference), and a copy of the pins naming the stand-in Python's digest. The
// package index is a folder of wheels that pip reads offline (PIP_FIND_LINKS), as the step lets pip
// read its own settings.
#pragma once

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/LoopbackHttpServer.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::app::testing {

class RuntimeSourceStandIns {
public:
    // Why this computer cannot make the stand-ins (no Python with venv, no bridge test environment
    // for the model writer), or nullopt. Ask before constructing.
    static std::optional<std::string> skipReason();

    // Writes the stand-ins into `folder` (a few seconds: the Python's pip makes most of it) and
    // serves them on `server`, which outlives this object.
    RuntimeSourceStandIns(const std::filesystem::path& folder,
                          ::orvalen::testing::LoopbackHttpServer& server);

    const nlohmann::json& pins() const { return pins_; }
    std::filesystem::path pinsFile() const { return folder_ / "pins.json"; }
    std::filesystem::path glinerFolder() const { return folder_ / "gliner"; }
    std::filesystem::path vlmFolder() const { return folder_ / "vlm"; }
    // The pinned model of that asset id: {"id", "repository", "revision", "files", ...}.
    const nlohmann::json& modelPin(const std::string& assetID) const;

    // Runs the step into `output` with these sources (or with GitHub and Hugging Face both at
    // `sourcesURL`): pip takes the wheels of `wheels` (offline) for the package set `requirements`.
    // The exit, or an empty one when the step did not end within ten minutes.
    ::orvalen::testing::ChildProcess::Exit runStep(
        const std::filesystem::path& output, const std::filesystem::path& wheels,
        const std::filesystem::path& requirements,
        std::optional<std::string> sourcesURL = std::nullopt) const;

private:
    std::filesystem::path folder_;
    ::orvalen::testing::LoopbackHttpServer& server_;
    nlohmann::json pins_;
};

}  // namespace orvalen::app::testing

// AnalysingRecorderHome.h: a temporary home and X display in which the real recorder program runs
// its whole pipeline offline. The runtime assets lie on disk as a completed fetch leaves them: the
// machine's Python as the standalone interpreter, a wheelhouse of stub packages (StubWheelhouse.h),
// model folders for every frame-analysis model the policy may pick and a tiny GLiNER2 checkpoint,
// each with its ".verified" marker; or, for a test of how they get there, none at all. The recorder builds
// its managed environment from them and starts the model bridge with the bridge's built-in test backend,
// which describes each frame's JPEG by its size and digest. The screen shows a panel of colour for it to
// capture.
#pragma once

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::app::testing {

class AnalysingRecorderHome {
public:
    // Why this computer cannot run the pipeline (no Python with venv, no model fitting its memory),
    // or nullopt. Ask before constructing.
    static std::optional<std::string> skipReason();

    enum class Assets { installed, none };
    explicit AnalysingRecorderHome(Assets assets = Assets::installed);

    const ::orvalen::testing::TemporaryHome& home() const { return home_; }
    const std::string& display() const { return xvfb_.display(); }
    std::filesystem::path venvPython() const { return home_.orvalenFolder() / "venv" / "bin" / "python3"; }
    std::filesystem::path socket() const { return home_.path() / "recorder-vlm.sock"; }
    std::filesystem::path database() const { return home_.orvalenFolder() / "orvalen.db"; }
    std::filesystem::path framesFolder() const { return home_.orvalenFolder() / "frames"; }

    // Whether a process accepts connections on the bridge's socket.
    bool bridgeSocketIsServed() const;

    // The recorder's environment (recorderEnvironment) with the bridge's test backend, its socket in
    // the home, and none of the settings a developer may have set that change the analysis.
    ::orvalen::testing::EnvironmentOverrides environment() const;

private:
    std::filesystem::path assetFolder(const std::string& category, const std::string& id) const;
    std::filesystem::path runtimeFolder() const { return home_.path() / "runtime"; }
    void installAssets() const;
    void markVerified(const std::filesystem::path& folder) const;

    ::orvalen::testing::TemporaryHome home_;
    ::orvalen::testing::XvfbServer xvfb_;
};

}  // namespace orvalen::app::testing

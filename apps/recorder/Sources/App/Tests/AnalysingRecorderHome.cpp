// AnalysingRecorderHome.cpp: see AnalysingRecorderHome.h.
#include "AnalysingRecorderHome.h"

#include "RecorderProcess.h"

#include <App/OrvalenRecorderDelegate.h>
#include <Bridge/BridgeSocket.h>
#include <Gliner2TestSupport/Gliner2Reference.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <RecorderTestSupport/DesktopXClient.h>
#include <RecorderTestSupport/StubWheelhouse.h>
#include <Setup/BootstrapPolicy.h>

#include <unistd.h>

namespace orvalen::app::testing {

namespace fs = std::filesystem;

namespace {

// Every frame-analysis model the policy may choose, whatever this computer's memory.
constexpr const char* kAnalysisModelsOfAnyMemory[] = {"qwen3.5-vlm-2b", "qwen3.5-vlm-0.8b"};

}  // namespace

std::optional<std::string> AnalysingRecorderHome::skipReason() {
    if (!fs::exists(::orvalen::testing::kStubWheelWriterPython)) {
        return std::string("needs ") + ::orvalen::testing::kStubWheelWriterPython + " with venv";
    }
    if (setup::BootstrapPolicy::frameAnalysisModelAssetIDs(OrvalenRecorderDelegate::getHostRamGB()).empty()) {
        return "no frame-analysis model fits this computer's memory";
    }
    return std::nullopt;
}

AnalysingRecorderHome::AnalysingRecorderHome(Assets assets) {
    if (assets == Assets::installed) {
        installAssets();
    }
    // Qt's runtime folder, inside the home too.
    fs::create_directories(runtimeFolder());
    fs::permissions(runtimeFolder(), fs::perms::owner_all, fs::perm_options::replace);
    // Something to capture: a frame of colour with a panel in the middle.
    ::orvalen::testing::DesktopXClient desktop(xvfb_.display());
    const auto [widthPx, heightPx] = desktop.screenSizePx();
    desktop.fill(0, 0, widthPx, heightPx, 0x2050a0);
    desktop.fill(widthPx / 4, heightPx / 4, widthPx / 2, heightPx / 2, 0xf0c020);
}

bool AnalysingRecorderHome::bridgeSocketIsServed() const {
    const int connection = bridge::connectUnixSocket(socket().string());
    if (connection < 0) {
        return false;
    }
    ::close(connection);
    return true;
}

::orvalen::testing::EnvironmentOverrides AnalysingRecorderHome::environment() const {
    auto environment = recorderEnvironment(home_, xvfb_.display());
    environment["XDG_RUNTIME_DIR"] = runtimeFolder().string();
    environment["ORVALEN_BRIDGE_PATH"] = ::orvalen::testing::bridgeTestBackendScript().string();
    environment["ORVALEN_MLX_RECORDER_SOCKET"] = socket().string();
    for (const char* name : {"ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "ORVALEN_VLM_MODEL",
                             "ORVALEN_ANALYZE_BATCH_SIZE", "ORVALEN_VLM_TIMEOUT"}) {
        environment[name] = std::nullopt;
    }
    return environment;
}

fs::path AnalysingRecorderHome::assetFolder(const std::string& category, const std::string& id) const {
    return home_.orvalenFolder() / "assets" / category / id;
}

// The asset folders with their contents, each marked verified last, as a fetch leaves them.
void AnalysingRecorderHome::installAssets() const {
    const fs::path standalone = assetFolder("runtime", "python-standalone");
    fs::create_directories(standalone / "python" / "bin");
    fs::create_symlink(::orvalen::testing::kStubWheelWriterPython, standalone / "python" / "bin" / "python3");
    markVerified(standalone);
    markVerified(::orvalen::testing::writeStubWheelhouse(assetFolder("runtime", "python-deps")));
    for (const char* model : kAnalysisModelsOfAnyMemory) {
        // The test backend loads nothing; the recorder wants the model's config.json there.
        home_.writeFile(fs::relative(assetFolder("models", model) / "config.json", home_.path()), "{}");
        markVerified(assetFolder("models", model));
    }
    const fs::path gliner = assetFolder("models", "gliner-ner");
    ::orvalen::testing::runGliner2Reference({"checkpoint", gliner.string(), "--for-extraction"});
    markVerified(gliner);
}

void AnalysingRecorderHome::markVerified(const fs::path& folder) const {
    home_.writeFile(fs::relative(folder / ".verified", home_.path()), "");
}

}  // namespace orvalen::app::testing

// PythonSetupEnsureVenvSlows.cpp: the managed environment built for real. The machine's
// /usr/bin/python3 stands as the standalone interpreter at its asset place, and the wheelhouse holds
// tiny pure-Python wheels the test writes (StubWheelhouse.h: mlx 0.31.1 and 0.31.2, mlx_vlm, mlx_lm),
// so venv and pip run exactly as in the recorder, offline, in a few seconds per build.
#include <Setup/PythonSetup.h>
#include <Setup/PythonSetupError.h>

#include "CoroutineThread.h"

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>
#include <RecorderTestSupport/StubWheelhouse.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalen::testing::ChildProcess;
using orvalen::testing::ScopedLogCapture;
using orvalen::testing::TemporaryHome;
using orvalen::testing::writeStubWheelhouse;

constexpr const char* kSystemPython = "/usr/bin/python3";

class EnsureVenvSlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kSystemPython)) {
            GTEST_SKIP() << "needs " << kSystemPython << " with venv (scripts/setup installs python3-venv)";
        }
        const fs::path standalone = home.orvalenFolder() / "assets" / "runtime" / "python-standalone";
        fs::create_directories(standalone / "python" / "bin");
        fs::create_symlink(kSystemPython, standalone / "python" / "bin" / "python3");
        assets = {{"python-standalone", standalone}, {"python-deps", wheelhouse({"0.31.2"})}};
        settings.venvPath = venvPath;
        settings.fetchAssets = [this](const AssetLock::Hold&, const AssetProgress&) { return assets; };
        settings.openBlasFolder = home.path() / "no-openblas";
        settings.patchelf = "/usr/bin/patchelf";
    }

    // A wheelhouse with these mlx versions and one of each other package, requiring all three.
    fs::path wheelhouse(const std::vector<std::string>& mlxVersions,
                        const std::string& extraRequirement = "") {
        return writeStubWheelhouse(home.path() / ("wheelhouse-" + std::to_string(++wheelhouses_)),
                                   mlxVersions, extraRequirement);
    }

    std::future<fs::path> start() {
        return loop.start(PythonSetup::ensureVenv(
            {posixProcessSpawner(), loop.manualClock}, hold,
            [this](const std::string& text) { progress.push_back(text); }, settings));
    }
    std::optional<fs::path> ensure() {
        auto run = start();
        return resultWithin(run, 600s);
    }
    // What the environment's own interpreter says mlx is.
    std::string installedMlx() const {
        ChildProcess query({python.string(), "-c", "import mlx; print(mlx.__version__)"});
        const auto exit = query.waitFor(60s);
        return exit && exit->code == 0 ? exit->standardOutput
                                       : "no mlx: " + (exit ? exit->standardError : "");
    }
    std::vector<std::string> pipRuns() const {
        return logs.messagesStartingWith("[PythonSetup] Launching: " + (venvPath / "bin" / "pip3").string());
    }

    TemporaryHome home;
    ScopedLogCapture logs;
    const fs::path venvPath = home.orvalenFolder() / "venv";
    const fs::path python = venvPath / "bin" / "python3";
    AssetMap assets;
    ManagedVenvSettings settings;
    AssetLock lock;
    AssetLock::Hold hold = *lock.tryAcquire();
    std::vector<std::string> progress;  // written on the loop's thread while the test waits
    CoroutineThread loop;

private:
    int wheelhouses_ = 0;
};

TEST_F(EnsureVenvSlow, AFreshEnvironmentIsBuiltFromTheWheelhouseAndThenReused) {
    const auto built = ensure();

    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(*built, python);
    EXPECT_EQ(installedMlx(), "0.31.2\n");
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "Creating Python environment...",
                            "Installing ML packages from verified Orvalen wheelhouse (first run — "
                            "may take several minutes)..."}));
    ASSERT_EQ(pipRuns().size(), 1U);
    EXPECT_FALSE(pipRuns().front().ends_with("--force-reinstall"));
    EXPECT_TRUE(logs.contains("[PythonSetup] Venv ready at " + python.string() + "."));

    progress.clear();
    logs.clear();
    const auto reused = ensure();

    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(*reused, python);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(pipRuns().empty());
    EXPECT_TRUE(
        logs.contains("[PythonSetup] All core packages importable and mlx version 0.31.2 satisfies >= 0.31.2 "
                      "— venv ready."));
}

TEST_F(EnsureVenvSlow, AnEnvironmentWithAnOldMlxIsRebuiltWithTheWheelhousesNewerOne) {
    assets["python-deps"] = wheelhouse({"0.31.1"});
    ASSERT_TRUE(ensure().has_value());
    ASSERT_EQ(installedMlx(), "0.31.1\n") << "verification checks imports, not the version";
    logs.clear();

    assets["python-deps"] = wheelhouse({"0.31.1", "0.31.2"});
    const auto rebuilt = ensure();

    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_EQ(installedMlx(), "0.31.2\n");
    EXPECT_TRUE(
        logs.contains("[PythonSetup] Core packages missing or mlx version below 0.31.2 — will install."));
    ASSERT_EQ(pipRuns().size(), 1U);
    EXPECT_TRUE(pipRuns().front().ends_with(" --force-reinstall"));
}

TEST_F(EnsureVenvSlow, AnEnvironmentThatLostAPackageIsDiscardedAndBuiltAgain) {
    ASSERT_TRUE(ensure().has_value());
    std::vector<fs::path> mlxLm;
    for (const auto& entry : fs::recursive_directory_iterator(venvPath / "lib")) {
        if (entry.path().filename() == "mlx_lm" && entry.is_directory()) {
            mlxLm.push_back(entry.path());
        }
    }
    ASSERT_EQ(mlxLm.size(), 1U);
    fs::remove_all(mlxLm.front());
    logs.clear();

    const auto rebuilt = ensure();

    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_TRUE(fs::is_directory(mlxLm.front()));
    EXPECT_TRUE(
        logs.contains("[PythonSetup] Venv removed successfully (reason: core packages missing or mlx version "
                      "below 0.31.2)."));
}

TEST_F(EnsureVenvSlow, ARequirementTheWheelhouseLacksFailsWithPipsOwnWords) {
    assets["python-deps"] = wheelhouse({"0.31.2"}, "orvalen_absent_package\n");

    auto run = start();
    const auto error = errorWithin<PythonSetupError>(run, 600s);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), PythonSetupError::Case::installFailed);
    const std::string description = error->what();
    EXPECT_TRUE(description.starts_with("Failed to install ML packages: ")) << description;
    EXPECT_NE(description.find("orvalen_absent_package"), std::string::npos) << description;
    EXPECT_EQ(description, "Failed to install ML packages: " + error->text());
    EXPECT_FALSE(
        logs.messagesStartingWith("[PythonSetup] ERROR: pip install failed (exit 1)\nstdout: ").empty());
}

}  // namespace
}  // namespace orvalen::setup

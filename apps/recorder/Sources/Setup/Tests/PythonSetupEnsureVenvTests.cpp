// PythonSetupEnsureVenvTests.cpp: the managed environment's build, decision by decision, with real
// child processes that are shell scripts playing the interpreters and pip (StubInterpreters), on
// the hand-moved clock. The build with the real interpreter and pip is PythonSetupEnsureVenvSlow.
#include <Setup/PythonSetup.h>
#include <Setup/PythonSetupError.h>

#include "CoroutineThread.h"
#include "StubInterpreters.h"

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalen::testing::ScopedLogCapture;
using orvalen::testing::TemporaryHome;

constexpr const char* kImportCheck = "python3 -c import mlx_vlm; import mlx_lm; import mlx";
constexpr const char* kVersionQuery =
    "python3 -c import importlib.metadata; print(importlib.metadata.version('mlx'))";
constexpr const char* kAssetText = "Fetching runtime assets (test)";
constexpr const char* kCreatingText = "Creating Python environment...";
constexpr const char* kInstallingText =
    "Installing ML packages from verified Orvalen wheelhouse (first run — may take several minutes)...";

// The progress texts, which arrive on the run's thread.
class ProgressRecord {
public:
    AssetProgress callback() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            texts_.push_back(text);
        };
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// A private home with the stub interpreters, a wheelhouse (wheels/ and requirements.txt) and an
// empty OpenBLAS folder; ensureVenv runs on a thread of its own with the asset lock held.
class EnsureVenvTest : public ::testing::Test {
protected:
    EnsureVenvTest() {
        fs::create_directories(wheelhouse / "wheels");
        home.writeFile("assets/python-deps/requirements.txt", "mlx>=0.31.2\n");
        settings.venvPath = venvPath;
        settings.fetchAssets = [this](const AssetLock::Hold&, const AssetProgress& progress) {
            progress(kAssetText);
            return assets;
        };
        settings.openBlasFolder = home.path() / "no-openblas";
        settings.patchelf = "/usr/bin/patchelf";
    }

    std::future<fs::path> start(const AssetLock::Hold& heldBy) {
        return loop.start(PythonSetup::ensureVenv({posixProcessSpawner(), loop.manualClock}, heldBy,
                                                  progress.callback(), settings));
    }
    std::optional<fs::path> ensure() {
        auto run = start(hold);
        return resultWithin(run);
    }
    // The "[PythonSetup]" lines of the build itself, without the runner's own.
    std::vector<std::string> buildLines() const {
        auto lines = logs.messagesStartingWith("[PythonSetup]");
        std::erase_if(lines, [](const std::string& line) {
            for (const char* runner : {"Launching: ", "Launched: ", "Process exited: ",
                                       "Draining process output", "Output drain complete: "}) {
                if (line.starts_with(std::string("[PythonSetup] ") + runner)) {
                    return true;
                }
            }
            return false;
        });
        return lines;
    }
    bool logged(const std::string& line) const { return logs.contains(line); }
    std::string pipInstall(bool force) const {
        return "pip3 install --upgrade --no-index --no-deps --find-links " +
               (wheelhouse / "wheels").string() + " -r " + (wheelhouse / "requirements.txt").string() +
               (force ? " --force-reinstall" : "");
    }
    fs::path systemPython() const { return stubs.standaloneFolder() / "python" / "bin" / "python3"; }
    // A healthy environment from a first run, with the call list and the log cleared afterwards.
    void buildOnce() {
        ASSERT_TRUE(ensure().has_value());
        stubs.forgetCalls();
        logs.clear();
    }

    TemporaryHome home;
    ScopedLogCapture logs;
    StubInterpreters stubs{home.path()};
    const fs::path wheelhouse = home.path() / "assets" / "python-deps";
    const fs::path venvPath = home.orvalenFolder() / "venv";
    const fs::path python = venvPath / "bin" / "python3";
    AssetMap assets = {{"python-standalone", stubs.standaloneFolder()}, {"python-deps", wheelhouse}};
    ManagedVenvSettings settings;
    AssetLock lock;
    AssetLock::Hold hold = *lock.tryAcquire();
    ProgressRecord progress;
    CoroutineThread loop;
};

TEST_F(EnsureVenvTest, AFirstRunCreatesInstallsWithoutForceVerifiesAndSaysEachStep) {
    const auto result = ensure();

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, python);
    EXPECT_EQ(progress.texts(), (std::vector<std::string>{kAssetText, kCreatingText, kInstallingText}));
    EXPECT_EQ(stubs.calls(),
              (std::vector<std::string>{"standalone --version", "standalone -m venv " + venvPath.string(),
                                        pipInstall(false), kImportCheck}));
    const std::string venv = venvPath.string();
    EXPECT_EQ(buildLines(),
              (std::vector<std::string>{
                  "[PythonSetup] No quarantine attributes to clear on Linux at " +
                      stubs.standaloneFolder().string(),
                  "[PythonSetup] Creating venv at " + venv + "...",
                  "[PythonSetup] Using system python: " + systemPython().string(),
                  "[PythonSetup] System Python version: Python 3.12.8",
                  "[PythonSetup] Venv creation attempt 1/2 starting: " + venv,
                  "[PythonSetup] Venv creation attempt 1/2 succeeded: " + venv,
                  "[PythonSetup] Venv created successfully.",
                  "[PythonSetup] Installing packages from wheelhouse at " + (wheelhouse / "wheels").string(),
                  "[PythonSetup] Packages installed successfully.",
                  "[PythonSetup] OpenBLAS not found in " + settings.openBlasFolder.string() +
                      " — mlx keeps its bundled reference BLAS.",
                  "[PythonSetup] Verifying installation...",
                  "[PythonSetup] Venv ready at " + python.string() + ".",
              }));
}

TEST_F(EnsureVenvTest, AHealthyEnvironmentIsReusedWithoutAnyInstallation) {
    buildOnce();
    for (const std::string version : {"0.31.2", "0.32.0", "1.0.dev0", "0.31.2.post1\n"}) {
        SCOPED_TRACE(version);
        stubs.set("mlx-version", version);
        stubs.forgetCalls();

        const auto result = ensure();

        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, python);
        EXPECT_EQ(stubs.calls(), (std::vector<std::string>{kImportCheck, kVersionQuery}));
        EXPECT_TRUE(logged("[PythonSetup] Venv found at " + venvPath.string() + " — checking packages..."));
        EXPECT_TRUE(logged("[PythonSetup] All core packages importable and mlx version " +
                           version.substr(0, version.find('\n')) + " satisfies >= 0.31.2 — venv ready."));
    }
    EXPECT_EQ(progress.texts(), (std::vector<std::string>{kAssetText, kCreatingText, kInstallingText,
                                                          kAssetText, kAssetText, kAssetText, kAssetText}));
}

TEST_F(EnsureVenvTest, AnUnhealthyEnvironmentIsDiscardedAndRebuiltWithForcedReinstallation) {
    struct Case {
        const char* name;
        const char* switchName;  // set before the run
        std::optional<std::string> installedVersion;
    };
    const Case cases[] = {
        {"mlx too old", nullptr, "0.31.1"},
        {"mlx_vlm does not import, mlx recent enough", "imports-fail", "0.31.2"},
        {"mlx reports no version", nullptr, std::nullopt},
        {"mlx reports an empty version", nullptr, "  \n"},
    };
    const std::string reason = "core packages missing or mlx version below 0.31.2";
    buildOnce();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stubs.forgetCalls();
        logs.clear();
        home.writeFile(".orvalen/venv/stale-file", "from the old environment");
        if (c.switchName) {
            stubs.set(c.switchName);
        }
        c.installedVersion ? stubs.set("mlx-version", *c.installedVersion) : stubs.clear("mlx-version");

        const auto result = ensure();

        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(fs::exists(venvPath / "stale-file"));
        const auto calls = stubs.calls();
        ASSERT_GE(calls.size(), 4U);
        EXPECT_EQ(calls.front(), kImportCheck);
        EXPECT_NE(std::find(calls.begin(), calls.end(), "standalone -m venv " + venvPath.string()),
                  calls.end());
        EXPECT_NE(std::find(calls.begin(), calls.end(), pipInstall(true)), calls.end());
        EXPECT_EQ(calls.back(), kImportCheck);
        EXPECT_TRUE(
            logged("[PythonSetup] Core packages missing or mlx version below 0.31.2 — will install."));
        EXPECT_TRUE(
            logged("[PythonSetup] Discarding venv at " + venvPath.string() + " (reason: " + reason + ")..."));
        EXPECT_TRUE(logged("[PythonSetup] Venv removed successfully (reason: " + reason + ")."));
        EXPECT_TRUE(logged("[PythonSetup] Venv ready at " + python.string() + "."));
    }
}

TEST_F(EnsureVenvTest, AnImportCheckThatHangsIsEndedAfterSixtySecondsAndCountsAsUnhealthy) {
    buildOnce();
    stubs.set("mlx-version", "0.32.0");
    stubs.set("imports-hang");

    auto run = start(hold);
    // The check has launched, and hangs (it has taken its one-shot switch), before its minute passes.
    ASSERT_TRUE(testing::eventually([&] {
        return !logs.messagesStartingWith("[PythonSetup] Launched: " + python.string()).empty() &&
               !stubs.isSet("imports-hang");
    }));
    ASSERT_TRUE(loop.waitForSleep(60s));
    loop.manualClock.advance(60s + 1ms);
    const auto result = resultWithin(run);

    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(
        logs.messagesStartingWith("[PythonSetup] Process timed out during execution after 60s").empty());
    EXPECT_TRUE(logged("[PythonSetup] Core packages missing or mlx version below 0.31.2 — will install."));
    const auto calls = stubs.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), pipInstall(true)), calls.end());
}

TEST_F(EnsureVenvTest, AFolderWithoutAnInterpreterIsBuiltOverAndAFailedAttemptsLeftoversGoBeforeTheRetry) {
    home.writeFile(".orvalen/venv/lib/leftover", "half an environment");
    stubs.set("create-fails", "1");

    const auto result = ensure();

    ASSERT_TRUE(result.has_value());
    const std::string venv = venvPath.string();
    const std::string reason = "venv creation attempt 1 failed";
    EXPECT_TRUE(logs.messagesStartingWith("[PythonSetup] Venv found at").empty());
    EXPECT_TRUE(
        logged("[PythonSetup] Venv creation attempt 1 failed: exit code 1, stderr: Error: [Errno 28] No "
               "space left on device\n — removing partial venv before retry"));
    EXPECT_TRUE(logged("[PythonSetup] Partial venv exists after failed attempt: true"));
    EXPECT_TRUE(logged("[PythonSetup] Discarding venv at " + venv + " (reason: " + reason + ")..."));
    EXPECT_TRUE(logged("[PythonSetup] Venv creation attempt 2/2 succeeded: " + venv));
    EXPECT_FALSE(fs::exists(venvPath / "lib" / "leftover"));
    // A partial environment was removed on the way, so pip reinstalls everything.
    const auto calls = stubs.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), pipInstall(true)), calls.end());
}

TEST_F(EnsureVenvTest, TwoFailedCreationsGiveTheSecondAttemptsStandardError) {
    stubs.set("create-fails", "2");

    auto run = start(hold);
    const auto error = errorWithin<PythonSetupError>(run);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), PythonSetupError::Case::venvCreationFailed);
    EXPECT_EQ(std::string(error->what()),
              "Failed to create Python virtual environment: Error: [Errno 28] No space left on device\n");
    EXPECT_TRUE(
        logged("[PythonSetup] Venv creation attempt 2 failed: exit code 1, stderr: Error: [Errno 28] No "
               "space left on device\n — removing partial venv before retry"));
    EXPECT_FALSE(fs::exists(venvPath)) << "the second attempt's leftovers are removed too";
    EXPECT_EQ(progress.texts(), (std::vector<std::string>{kAssetText, kCreatingText}));
}

TEST_F(EnsureVenvTest, AFailingInstallerGivesItsWholeStandardErrorAndLogsBothOutputs) {
    stubs.set("pip-fails",
              "ERROR: Could not find a version that satisfies the requirement mlx_vlm\n"
              "ERROR: No matching distribution found for mlx_vlm\n");

    auto run = start(hold);
    const auto error = errorWithin<PythonSetupError>(run);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), PythonSetupError::Case::installFailed);
    EXPECT_EQ(std::string(error->what()),
              "Failed to install ML packages: ERROR: Could not find a version that satisfies the requirement "
              "mlx_vlm\nERROR: No matching distribution found for mlx_vlm\n");
    EXPECT_TRUE(logged("[PythonSetup] ERROR: pip install failed (exit 1)\nstdout: Looking in links: " +
                       (wheelhouse / "wheels").string() +
                       "\n\nstderr: ERROR: Could not find a version that satisfies the requirement mlx_vlm\n"
                       "ERROR: No matching distribution found for mlx_vlm\n"));
    EXPECT_TRUE(fs::exists(python)) << "the created environment stays for the next run to judge";
}

TEST_F(EnsureVenvTest, PackagesThatDoNotImportAfterTheInstallationFailTheVerification) {
    stubs.set("imports-fail");
    stubs.set("install-keeps-imports-failing");

    auto run = start(hold);
    const auto error = errorWithin<PythonSetupError>(run);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), PythonSetupError::Case::verificationFailed);
    EXPECT_EQ(std::string(error->what()),
              "Package installation verification failed — packages not importable after install.");
    EXPECT_TRUE(logged("[PythonSetup] ERROR: verification failed — packages not importable after install."));
}

TEST_F(EnsureVenvTest, AnEnvironmentWithOnlyPipInstallsWithPip) {
    stubs.set("pip-named-pip");

    ASSERT_TRUE(ensure().has_value());

    const auto calls = stubs.calls();
    const std::string pip = "pip" + pipInstall(false).substr(4);
    EXPECT_NE(std::find(calls.begin(), calls.end(), pip), calls.end());
}

TEST_F(EnsureVenvTest, MissingAssetsFailBeforeAnyCommandRuns) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        PythonSetupError::Case expected;
    };
    const Case cases[] = {
        {"no python-standalone asset", [this] { assets.erase("python-standalone"); },
         PythonSetupError::Case::pythonNotFound},
        {"no python-deps asset", [this] { assets.erase("python-deps"); },
         PythonSetupError::Case::wheelhouseNotFound},
        {"no wheels folder", [this] { fs::remove_all(wheelhouse / "wheels"); },
         PythonSetupError::Case::wheelhouseNotFound},
        {"no requirement list", [this] { fs::remove(wheelhouse / "requirements.txt"); },
         PythonSetupError::Case::wheelhouseNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();

        auto run = start(hold);
        const auto error = errorWithin<PythonSetupError>(run);

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), c.expected);
        EXPECT_TRUE(stubs.calls().empty());
        EXPECT_TRUE(buildLines().empty()) << "not even the quarantine step";
        assets = {{"python-standalone", stubs.standaloneFolder()}, {"python-deps", wheelhouse}};
        fs::create_directories(wheelhouse / "wheels");
        home.writeFile("assets/python-deps/requirements.txt", "mlx>=0.31.2\n");
    }
}

TEST_F(EnsureVenvTest, AStandaloneFolderWithoutItsInterpreterEndsWithTheLaunchError) {
    const fs::path emptyStandalone = home.path() / "assets" / "runtime" / "python-standalone";
    fs::create_directories(emptyStandalone);
    assets["python-standalone"] = emptyStandalone;

    auto run = start(hold);
    const auto error = errorWithin<std::system_error>(run);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(std::string(error->what()), "cannot start " +
                                              (emptyStandalone / "python" / "bin" / "python3").string() +
                                              ": No such file or directory");
    EXPECT_EQ(progress.texts(), (std::vector<std::string>{kAssetText, kCreatingText}));
    const auto found =
        PythonSetup::checkPythonAvailable(testing::MapEnvironment({{"HOME", home.path().string()}}), {});
    ASSERT_TRUE(std::holds_alternative<PythonSetupError>(found));
    EXPECT_EQ(std::get<PythonSetupError>(found).errorCase(), PythonSetupError::Case::pythonNotFound);
}

TEST_F(EnsureVenvTest, TheAssetFetchsErrorEndsTheRunUnchanged) {
    settings.fetchAssets = [](const AssetLock::Hold&, const AssetProgress&) -> AssetMap {
        throw std::runtime_error("the asset host answered 503");
    };

    auto run = start(hold);
    const auto error = errorWithin<std::runtime_error>(run);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(std::string(error->what()), "the asset host answered 503");
    EXPECT_TRUE(stubs.calls().empty());
}

TEST_F(EnsureVenvTest, WithoutTheAssetLockNothingRuns) {
    AssetLock::Hold released = std::move(hold);
    const AssetLock::Hold& movedFrom = hold;

    auto run = start(movedFrom);
    const auto error = errorWithin<AssetLockError>(run);

    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(stubs.calls().empty());
    EXPECT_TRUE(progress.texts().empty());
}

TEST_F(EnsureVenvTest, AReLinkThatFailsIsLoggedAndLeavesTheEnvironmentAsPipMadeIt) {
    // OpenBLAS "present", so patchelf is run on pip's libmlx.so, which is no ELF library.
    const fs::path openBlas = home.path() / "openblas";
    home.writeFile("openblas/libblas.so.3", "");
    home.writeFile("openblas/liblapack.so.3", "");
    settings.openBlasFolder = openBlas;
    if (!fs::exists(settings.patchelf)) {
        GTEST_SKIP() << "patchelf is not installed (scripts/setup installs it)";
    }

    const auto result = ensure();

    ASSERT_TRUE(result.has_value());
    const fs::path library = venvPath / "lib" / "python3.12" / "site-packages" / "mlx" / "lib" / "libmlx.so";
    EXPECT_EQ(TemporaryHome::readFile(library), "mlx as pip installed it\n");
    EXPECT_FALSE(fs::exists(library.string() + ".relinking"));
    const auto warnings = logs.messagesStartingWith("[PythonSetup] Warning: re-linking " + library.string() +
                                                    " to OpenBLAS failed: patchelf --print-needed exited ");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(warnings.front().ends_with(" — keeping mlx's bundled reference BLAS."));
    EXPECT_TRUE(logged("[PythonSetup] Venv ready at " + python.string() + "."));
}

// A build that ended before its end, however it ended, leaves an environment that may import and
// report a good mlx while packages of the list are missing or mlx still runs on the reference BLAS:
// the next run must build it again, never take it for ready.
TEST_F(EnsureVenvTest, ABuildThatDidNotFinishIsBuiltAgainNeverReused) {
    home.writeFile("openblas/libblas.so.3", "");
    home.writeFile("openblas/liblapack.so.3", "");
    settings.openBlasFolder = home.path() / "openblas";
    settings.patchelf = stubs.patchelf();
    if (!fs::exists("/usr/bin/patchelf")) {
        GTEST_SKIP() << "patchelf is not installed (scripts/setup installs it)";
    }
    struct Case {
        const char* name;
        const char* switchName;
        bool killed;  // the recorder is ended while the step hangs; otherwise the step fails itself
    };
    const Case cases[] = {
        {"pip ended after some of the packages", "pip-dies-midway", false},
        {"the recorder killed after pip, before the re-link", "patchelf-hangs", true},
        {"the recorder killed during the verification", "imports-hang", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(venvPath);
        stubs.forgetCalls();
        stubs.set(c.switchName);
        auto interrupted = start(hold);
        if (c.killed) {
            ASSERT_TRUE(testing::eventually([&] { return !stubs.isSet(c.switchName); }));
            loop.cancel();
            EXPECT_TRUE(errorWithin<std::system_error>(interrupted).has_value());
        } else {
            const auto error = errorWithin<PythonSetupError>(interrupted);
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->errorCase(), PythonSetupError::Case::installFailed);
            stubs.clear(c.switchName);
        }
        ASSERT_TRUE(fs::exists(python)) << "the interrupted build got as far as pip";
        EXPECT_FALSE(fs::exists(venvPath / kVenvCompleteMarker));
        stubs.set("mlx-version", "0.32.0");  // what the half-built environment would report
        stubs.forgetCalls();
        logs.clear();

        const auto rebuilt = ensure();

        ASSERT_TRUE(rebuilt.has_value());
        EXPECT_TRUE(
            logged("[PythonSetup] Venv at " + venvPath.string() +
                   " was never completed (no .orvalen-complete: its build was interrupted) — will install."));
        EXPECT_FALSE(
            logged("[PythonSetup] All core packages importable and mlx version 0.32.0 satisfies >= 0.31.2 — "
                   "venv ready."));
        const auto calls = stubs.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), pipInstall(true)), calls.end());
        EXPECT_NE(std::find_if(
                      calls.begin(), calls.end(),
                      [](const std::string& call) { return call.starts_with("patchelf --print-needed "); }),
                  calls.end())
            << "the rebuild re-links mlx";
        EXPECT_EQ(TemporaryHome::readFile(venvPath / kVenvCompleteMarker), "mlx>=0.31.2\n");
        EXPECT_TRUE(logged("[PythonSetup] Venv ready at " + python.string() + "."));
    }
}

// An environment built while mlx could not be re-linked (no OpenBLAS or no patchelf yet, or a
// failed re-link) is re-linked when it is next reused; one already re-linked is left alone.
TEST_F(EnsureVenvTest, AReusedEnvironmentWhoseMlxStillUsesTheBundledBlasIsReLinked) {
    const fs::path patchelf = "/usr/bin/patchelf";
    const fs::path someLibrary = "/usr/lib/x86_64-linux-gnu/libuuid.so.1";
    if (!fs::exists(patchelf) || !fs::exists(someLibrary)) {
        GTEST_SKIP() << "needs patchelf and an ELF library to stand in for mlx's";
    }
    buildOnce();  // without OpenBLAS: mlx stays as pip installed it
    const fs::path libmlx = venvPath / "lib" / "python3.12" / "site-packages" / "mlx" / "lib" / "libmlx.so";
    fs::copy_file(someLibrary, libmlx, fs::copy_options::overwrite_existing);
    const auto runPatchelf = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), patchelf.string());
        testing::ChildProcess child(arguments);
        const auto exit = child.waitFor(60s);
        return exit && exit->exited && exit->code == 0 ? exit->standardOutput
                                                       : std::string("patchelf failed");
    };
    runPatchelf({"--add-needed", "libblas-bd8a282c.so.3.10.0", libmlx.string()});
    home.writeFile("openblas/libblas.so.3", "");
    home.writeFile("openblas/liblapack.so.3", "");
    settings.openBlasFolder = home.path() / "openblas";

    ASSERT_TRUE(ensure().has_value());

    EXPECT_EQ(stubs.calls().front(), kImportCheck) << "reused, not built again";
    EXPECT_TRUE(logged("[PythonSetup] Re-linked " + libmlx.string() + " to OpenBLAS."));
    const std::string needed = runPatchelf({"--print-needed", libmlx.string()});
    EXPECT_NE(needed.find("libblas.so.3\n"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libblas-bd8a282c"), std::string::npos) << needed;
    EXPECT_EQ(runPatchelf({"--print-rpath", libmlx.string()}), settings.openBlasFolder.string() + "\n");

    logs.clear();
    ASSERT_TRUE(ensure().has_value());
    EXPECT_TRUE(logged("[PythonSetup] " + libmlx.string() + " already uses OpenBLAS in " +
                       settings.openBlasFolder.string() + "."));
}

}  // namespace
}  // namespace orvalen::setup

// PythonSetupManagedVenv.cpp: PythonSetup::ensureVenv and the steps it is made of: ending what a
// crashed earlier run left running, the reuse test, the creation with one retry, the offline
// installation, the re-link to OpenBLAS and the import verification. Log lines and progress texts
// are read by people (the log, the tray), so they stay exactly as written here.
//
// The environment on disk goes absent -> created -> populated -> re-linked -> verified -> complete
// (the marker, written last). A run that fails or is killed before the end leaves the environment
// where it got to, without the marker; the next run's reuse test finds it incomplete and builds it
// again from scratch.
#include "PythonSetup.h"

#include "ElfLinkEditor.patchelf.adapter.h"
#include "LeftoverSetupProcesses.h"
#include "MlxOpenBlasRelink.h"

#include <Foundation/CaughtFailure.h>
#include <Foundation/Log.h>
#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/PathExists.h>
#include <OrvalenFoundation/Utf8.h>
#include <OrvalenFoundation/WhiteSpace.h>

#include <exception>
#include <system_error>
#include <utility>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;

// The packages the model bridge runs the model with. torchvision is not among them on Linux: the
// bridge never imports it, and the package index's torch wheels for Linux bring several gigabytes of
// CUDA libraries that a CPU runtime has no use for.
constexpr const char* kCoreImportCheck = "import mlx_vlm; import mlx_lm; import mlx";
constexpr const char* kMLXVersionQuery =
    "import importlib.metadata; print(importlib.metadata.version('mlx'))";

constexpr std::chrono::seconds kImportCheckTimeout{60};
constexpr std::chrono::seconds kMLXVersionTimeout{60};
constexpr std::chrono::seconds kInterpreterVersionTimeout{5};
constexpr std::chrono::seconds kVenvCreationTimeout{60};
constexpr std::chrono::seconds kInstallTimeout{600};
// How much of a failed creation's standard error each attempt's log line keeps.
constexpr std::size_t kLoggedStandardErrorCharacters = 4096;
constexpr int kCreationAttempts = 2;

// Two habits below work around GCC 12's coroutines: commands' arguments are named vectors (it
// rejects a braced list passed to a call inside co_await, "array used as initializer"), and an
// awaited result is named before a condition tests it (it compiled `if (!co_await …)` into a jump
// to an invalid resume point, which ended the process with SIGILL).

std::string firstCharacters(const std::string& text, std::size_t count) {
    const std::u32string codePoints = decodeUtf8(toValidUtf8(text)).value_or(U"");
    return codePoints.size() <= count ? text : encodeUtf8(std::u32string_view(codePoints).substr(0, count));
}

// pip's offline installation of the requirement list from the wheelhouse and nothing else. The
// list pins every package the bridge needs, what they pull in included, so pip installs exactly it
// ("--no-deps"): mlx-vlm declares server, audio and GPU packages the bridge never imports, which
// would triple the wheelhouse and the environment.
std::vector<std::string> installArguments(const fs::path& wheels, const fs::path& requirements) {
    return {"install",      "--upgrade",     "--no-index", "--no-deps",
            "--find-links", wheels.string(), "-r",         requirements.string()};
}

// A check whose failure is an answer: nullopt when the command cannot start or times out.
asio::awaitable<std::optional<ProcessOutput>> runCheck(ProcessRunContext context, fs::path executable,
                                                       std::vector<std::string> arguments,
                                                       std::chrono::seconds timeout) {
    std::exception_ptr failure;
    try {
        co_return co_await PythonSetup::runProcess(context, std::move(executable), std::move(arguments),
                                                   timeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancellation(failure)) {
        std::rethrow_exception(failure);
    }
    co_return std::nullopt;
}

asio::awaitable<bool> coreImportsSucceed(ProcessRunContext context, fs::path python) {
    std::vector<std::string> importCheck = {"-c", kCoreImportCheck};
    const auto checked =
        co_await runCheck(context, std::move(python), std::move(importCheck), kImportCheckTimeout);
    co_return checked && checked->exitCode == 0;
}

// Downloads on Linux carry no quarantine attribute: there is nothing to clear, and the line says
// so where other platforms' logs show the clearing.
void clearQuarantineAttributes(const fs::path& path) {
    log("[PythonSetup] No quarantine attributes to clear on Linux at " + path.string());
}

// The environment's creation, tried twice; a partial environment that a failed attempt leaves is
// discarded before the next. True when such a partial environment was removed.
asio::awaitable<bool> createManagedVenvWithSingleRetry(ProcessRunContext context, const AssetLock::Hold& hold,
                                                       fs::path systemPython, fs::path venvPath) {
    bool removedPartialVenv = false;
    std::exception_ptr lastError;
    ProcessOutput lastResult;
    for (int attempt = 1; attempt <= kCreationAttempts; ++attempt) {
        const std::string number = std::to_string(attempt);
        log("[PythonSetup] Venv creation attempt " + number + "/2 starting: " + venvPath.string());
        lastError = nullptr;
        try {
            std::vector<std::string> createVenv = {"-m", "venv", venvPath.string()};
            lastResult = co_await PythonSetup::runProcess(context, systemPython, std::move(createVenv),
                                                          kVenvCreationTimeout);
        } catch (...) {
            lastError = std::current_exception();
        }
        if (lastError) {
            if (isCancellation(lastError)) {
                std::rethrow_exception(lastError);
            }
            log("[PythonSetup] Venv creation attempt " + number + " failed: " + describeFailure(lastError) +
                " — removing partial venv before retry");
        } else if (lastResult.exitCode == 0) {
            log("[PythonSetup] Venv creation attempt " + number + "/2 succeeded: " + venvPath.string());
            co_return removedPartialVenv;
        } else {
            log("[PythonSetup] Venv creation attempt " + number + " failed: exit code " +
                std::to_string(lastResult.exitCode) +
                ", stderr: " + firstCharacters(lastResult.standardError, kLoggedStandardErrorCharacters) +
                " — removing partial venv before retry");
        }
        const bool partialVenvExists = pathExists(venvPath);
        log(std::string("[PythonSetup] Partial venv exists after failed attempt: ") +
            (partialVenvExists ? "true" : "false"));
        if (partialVenvExists &&
            PythonSetup::discardManagedVenv(hold, "venv creation attempt " + number + " failed", venvPath)) {
            removedPartialVenv = true;
        }
    }
    if (lastError) {
        std::rethrow_exception(lastError);
    }
    throw PythonSetupError::venvCreationFailed(lastResult.standardError);
}

// The two assets the environment is built from, checked before any command runs.
struct BuildAssets {
    fs::path standaloneFolder;  // holds python/bin/python3
    fs::path wheels;
    fs::path requirements;
};

BuildAssets locateBuildAssets(const AssetMap& assets) {
    const auto standalone = assets.find("python-standalone");
    if (standalone == assets.end()) {
        throw PythonSetupError::pythonNotFound();
    }
    const auto wheelhouse = assets.find("python-deps");
    if (wheelhouse == assets.end()) {
        throw PythonSetupError::wheelhouseNotFound();
    }
    BuildAssets located{standalone->second, wheelhouse->second / "wheels",
                        wheelhouse->second / "requirements.txt"};
    if (!pathExists(located.wheels) || !pathExists(located.requirements)) {
        throw PythonSetupError::wheelhouseNotFound();
    }
    return located;
}

// The reuse test: the build was completed, the interpreter imports the core packages and reports a
// recent enough mlx. An environment whose build did not finish may import fine and still lack
// packages of the list, so it is never reused.
asio::awaitable<bool> isHealthy(ProcessRunContext context, fs::path venvPath, fs::path python) {
    const std::string minimum = kMinimumMLXVersion;
    log("[PythonSetup] Venv found at " + venvPath.string() + " — checking packages...");
    if (!pathExists(venvPath / kVenvCompleteMarker)) {
        log("[PythonSetup] Venv at " + venvPath.string() + " was never completed (no " + kVenvCompleteMarker +
            ": its build was interrupted) — will install.");
        co_return false;
    }
    const bool imported = co_await coreImportsSucceed(context, python);
    if (imported) {
        const auto version = co_await PythonSetup::installedMLXVersion(context, python);
        if (version && PythonSetup::isVersion(*version, minimum)) {
            log("[PythonSetup] All core packages importable and mlx version " + *version +
                " satisfies >= " + minimum + " — venv ready.");
            co_return true;
        }
    }
    log("[PythonSetup] Core packages missing or mlx version below " + minimum + " — will install.");
    co_return false;
}

// A new environment from the standalone interpreter. True when a partial one was removed on the way.
asio::awaitable<bool> createVenv(ProcessRunContext context, const AssetLock::Hold& hold,
                                 fs::path systemPython, fs::path venvPath) {
    log("[PythonSetup] Creating venv at " + venvPath.string() + "...");
    log("[PythonSetup] Using system python: " + systemPython.string());
    std::vector<std::string> versionOption = {"--version"};
    const ProcessOutput interpreter = co_await PythonSetup::runProcess(
        context, systemPython, std::move(versionOption), kInterpreterVersionTimeout);
    log("[PythonSetup] System Python version: " + trimWhiteSpace(interpreter.standardOutput));
    const bool removedPartialVenv =
        co_await createManagedVenvWithSingleRetry(context, hold, systemPython, venvPath);
    log("[PythonSetup] Venv created successfully.");
    co_return removedPartialVenv;
}

asio::awaitable<void> installWheelhouse(ProcessRunContext context, fs::path venvPath, BuildAssets assets,
                                        bool forceReinstall) {
    log("[PythonSetup] Installing packages from wheelhouse at " + assets.wheels.string());
    const fs::path pip3 = venvPath / "bin" / "pip3";
    const fs::path pip = pathExists(pip3) ? pip3 : venvPath / "bin" / "pip";
    std::vector<std::string> arguments = installArguments(assets.wheels, assets.requirements);
    if (forceReinstall) {
        arguments.push_back("--force-reinstall");
    }
    const ProcessOutput installed =
        co_await PythonSetup::runProcess(context, pip, std::move(arguments), kInstallTimeout);
    if (installed.exitCode != 0) {
        log("[PythonSetup] ERROR: pip install failed (exit " + std::to_string(installed.exitCode) +
            ")\nstdout: " + installed.standardOutput + "\nstderr: " + installed.standardError);
        throw PythonSetupError::installFailed(installed.standardError);
    }
    log("[PythonSetup] Packages installed successfully.");
}

asio::awaitable<void> verifyInstallation(ProcessRunContext context, fs::path python) {
    log("[PythonSetup] Verifying installation...");
    const bool imported = co_await coreImportsSucceed(context, python);
    if (!imported) {
        log("[PythonSetup] ERROR: verification failed — packages not importable after install.");
        throw PythonSetupError::verificationFailed();
    }
}

// The last step of a build. A marker that cannot be written fails the build: without it the next
// start would build the environment again anyway.
void markComplete(const fs::path& venvPath, const fs::path& requirements) {
    try {
        writeFileAtomically(venvPath / kVenvCompleteMarker, readFileContents(requirements).value_or(""));
    } catch (const AtomicWriteError& error) {
        log(std::string("[PythonSetup] ERROR: cannot mark the venv complete: ") + error.what());
        throw PythonSetupError::installFailed(std::string("cannot mark the environment complete: ") +
                                              error.what());
    }
}

// Creation (unless an environment is there to install into), installation, re-link and
// verification.
asio::awaitable<void> buildVenv(ProcessRunContext context, const AssetLock::Hold& hold, AssetProgress report,
                                BuildAssets assets, fs::path venvPath, fs::path patchelfPath,
                                fs::path openBlasFolder, bool forceReinstall) {
    const fs::path python = venvPath / "bin" / "python3";
    if (!pathExists(python)) {
        report("Creating Python environment...");
        const bool removedPartialVenv = co_await createVenv(
            context, hold, assets.standaloneFolder / "python" / "bin" / "python3", venvPath);
        forceReinstall = forceReinstall || removedPartialVenv;
    }
    report(
        "Installing ML packages from verified Orvalen wheelhouse (first run — may take several minutes)...");
    co_await installWheelhouse(context, venvPath, assets, forceReinstall);
    PatchelfLinkEditor patchelf(context, patchelfPath);
    co_await relinkMlxToOpenBlas(context, patchelf, venvPath, python, openBlasFolder);
    co_await verifyInstallation(context, python);
    markComplete(venvPath, assets.requirements);
    log("[PythonSetup] Venv ready at " + python.string() + ".");
}

}  // namespace

asio::awaitable<std::optional<std::string>> PythonSetup::installedMLXVersion(ProcessRunContext context,
                                                                             fs::path pythonPath) {
    std::vector<std::string> versionQuery = {"-c", kMLXVersionQuery};
    const auto queried =
        co_await runCheck(context, std::move(pythonPath), std::move(versionQuery), kMLXVersionTimeout);
    if (!queried || queried->exitCode != 0) {
        co_return std::nullopt;
    }
    std::string version = trimWhiteSpace(queried->standardOutput);
    if (version.empty()) {
        co_return std::nullopt;
    }
    co_return version;
}

asio::awaitable<fs::path> PythonSetup::ensureVenv(ProcessRunContext context, const AssetLock::Hold& hold,
                                                  AssetProgress progress, ManagedVenvSettings settings) {
    hold.require("Building the managed Python environment");
    const AssetProgress report = progress ? std::move(progress) : [](const std::string&) {};
    const BuildAssets assets = locateBuildAssets(settings.fetchAssets(hold, report));
    clearQuarantineAttributes(assets.standaloneFolder);

    const fs::path& venvPath = settings.venvPath;
    if (const std::vector<pid_t> ended = endLeftoverSetupProcesses({venvPath, assets.standaloneFolder});
        !ended.empty()) {
        log("[PythonSetup] Ended " + std::to_string(ended.size()) +
            " process(es) that an earlier run left building the environment");
    }
    const fs::path python = venvPath / "bin" / "python3";
    bool forceReinstall = false;
    if (pathExists(python)) {
        const bool healthy = co_await isHealthy(context, venvPath, python);
        if (healthy) {
            // A re-link that could not happen when the environment was built (no OpenBLAS or no
            // patchelf then, or it failed) is tried again; a re-linked mlx is only looked at.
            PatchelfLinkEditor patchelf(context, settings.patchelf);
            co_await relinkMlxToOpenBlas(context, patchelf, venvPath, python, settings.openBlasFolder);
            co_return python;
        }
        forceReinstall = discardManagedVenv(
            hold, std::string("core packages missing or mlx version below ") + kMinimumMLXVersion, venvPath);
    }
    co_await buildVenv(context, hold, report, assets, venvPath, settings.patchelf, settings.openBlasFolder,
                       forceReinstall);
    co_return python;
}

}  // namespace orvalen::setup

// PythonSetup.h: the managed Python environment, ~/.orvalen/venv, whose interpreter runs the model
// bridge. It is built offline from two runtime assets: the standalone interpreter
// ("python-standalone", holding python/bin/python3) creates it, and the wheelhouse ("python-deps",
// a wheels/ folder and a requirements.txt pinning every package, what they pull in included) is
// installed into it with the environment's pip, exactly as listed (no dependency resolution). A
// healthy environment (its build was completed, its interpreter imports mlx_vlm, mlx_lm and mlx,
// and mlx is at least kMinimumMLXVersion) is reused without any installation; any other is
// discarded and built again. After an installation, and on every reuse, mlx is re-linked to the
// machine's OpenBLAS where there is one and it is not yet (MlxOpenBlasRelink.h).
//
// A build is complete once pip installed the whole list, mlx was re-linked and the imports were
// verified: only then is the marker kVenvCompleteMarker written into the environment, last. A build
// that ended before (the recorder killed while pip ran, between pip and the re-link, during the
// verification) leaves no marker, however healthy its imports look, and is built again.
//
// Every command runs through runProcess, one at a time. Nothing here keeps state between calls and
// nothing coordinates two builds: the callers (the start-up asset task, the Python repair) hold the
// asset lock, and the operations that touch the folders refuse to run without a live Hold.
#pragma once

#include <Setup/AssetLock.h>
#include <Setup/Bootstrapper.h>
#include <Setup/ModelAssetPaths.h>
#include <Setup/PythonSetupError.h>
#include <Setup/SystemPython.h>

#include <Foundation/ChildRun.h>
#include <Foundation/ProcessOutput.h>
#include <OrvalenFoundation/Environment.h>

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvalen::setup {

// The lowest mlx the model bridge works with.
inline constexpr const char* kMinimumMLXVersion = "0.31.2";
// The file in the environment's folder that says its build was completed; it holds the requirement
// list the build installed, for people reading it.
inline constexpr const char* kVenvCompleteMarker = ".orvalen-complete";

// Where ensureVenv() builds and what from. fromEnvironment() gives the recorder's own.
struct ManagedVenvSettings {
    std::filesystem::path venvPath;  // <home>/.orvalen/venv: the folder of venvPythonPath()
    // The runtime assets: Bootstrapper::ensureAssets with AssetRunSettings::fromEnvironment(). It
    // finds them verified after the asset task and does no network access then.
    std::function<AssetMap(const AssetLock::Hold&, const AssetProgress&)> fetchAssets;
    std::filesystem::path openBlasFolder;  // where the re-link looks for OpenBLAS
    std::filesystem::path patchelf;        // the tool that re-links

    // Throws HomeFolderError when no home folder is known.
    static ManagedVenvSettings fromEnvironment(const Environment& environment = processEnvironment());
};

struct PythonSetup {
    // <home>/.orvalen/venv/bin/python3; the file need not exist. Throws HomeFolderError without a
    // home folder: a world-writable /tmp is no place for an interpreter the recorder runs.
    static std::filesystem::path venvPythonPath(const Environment& environment = processEnvironment());
    // <home>/.orvalen/venv. Throws HomeFolderError as venvPythonPath() does.
    static std::filesystem::path venvFolder(const Environment& environment = processEnvironment());

    // Makes sure a healthy environment exists and returns its interpreter, <venvPath>/bin/python3:
    // fetches the assets (their progress texts first), then reuses a healthy environment without
    // any installation, or discards an unhealthy one, creates it with the standalone interpreter
    // ("Creating Python environment..."), installs the wheelhouse ("Installing ML packages from
    // verified Orvalen wheelhouse (first run — may take several minutes)..."), re-links mlx to
    // OpenBLAS and checks the imports. `progress` is called on the thread that runs the coroutine.
    //
    // Runs on the executor that awaits it; the asset fetch blocks that thread (briefly, once the
    // assets are verified), so await it on the pool, never on the main thread. `hold` must outlive
    // the call. Throws AssetLockError unless `hold` is live; the asset fetch's errors unchanged;
    // PythonSetupError (pythonNotFound, wheelhouseNotFound, venvRemovalFailed, venvCreationFailed,
    // installFailed, verificationFailed, and the runner's processTimedOut); the runner's launch
    // error (std::system_error) when the standalone interpreter or pip cannot be started; the
    // cancellation. Logs every step as "[PythonSetup] …".
    static asio::awaitable<std::filesystem::path> ensureVenv(
        ProcessRunContext context, const AssetLock::Hold& hold, AssetProgress progress,
        ManagedVenvSettings settings = ManagedVenvSettings::fromEnvironment());

    // Removes the environment folder with everything in it, or, when that fails, moves it aside to
    // "<venvPath>.broken.<UUID>" (never removed by the recorder). True when a folder was there and
    // is gone, false when there was none. Throws AssetLockError unless `hold` is live, and
    // PythonSetupError::venvRemovalFailed when the folder can be neither removed nor moved; a
    // partly removed folder then stays where it is. Synchronous; logs each step.
    static bool discardManagedVenv(const AssetLock::Hold& hold, const std::string& reason,
                                   const std::filesystem::path& venvPath = venvFolder());

    // A Python the environment can be built again with: the standalone interpreter at
    // <home>/.orvalen/assets/runtime/python-standalone/python/bin/python3 when that file exists, else
    // the computer's own Python 3.10 to 3.14 found in `systemFolders` (SystemPython.h), else
    // PythonSetupError::pythonNotFound (returned, not thrown). No log.
    static std::variant<std::filesystem::path, PythonSetupError> checkPythonAvailable(
        const Environment& environment = processEnvironment(),
        const std::vector<std::filesystem::path>& systemFolders = systemPythonFolders());

    // The mlx version the interpreter reports, trimmed; nullopt when the query fails, times out,
    // exits non-zero or prints nothing. Throws only the cancellation.
    static asio::awaitable<std::optional<std::string>> installedMLXVersion(ProcessRunContext context,
                                                                           std::filesystem::path pythonPath);

    // Whether `version` is at least `minimum`, compared as dot-separated numbers ("0.31.2rc1" reads
    // 0, 31, 2; a missing component counts as 0; a component that is no decimal number as 0).
    static bool isVersion(std::string_view version, std::string_view minimum);

    // Runs one command without a shell and gathers both output streams. `executable` is used as
    // given (no PATH search); the child gets the recorder's environment, working folder and standard
    // input. One deadline, `timeout` (finite, not negative) from now, bounds the launch and the run.
    //
    // A non-zero exit status is returned, not thrown. Throws the launch's std::system_error when the
    // program cannot be started; PythonSetupError::processTimedOut when the deadline passes (a
    // running process gets SIGTERM, SIGINT and SIGKILL in turn, a late-starting one SIGKILL); the
    // cancellation (asio::system_error, operation_aborted) when the awaiting coroutine is cancelled,
    // after sending SIGTERM (and SIGKILL a grace period later) without waiting for the end. Every
    // child is reaped. Logs each step as "[PythonSetup] …".
    static asio::awaitable<ProcessOutput> runProcess(ProcessRunContext context,
                                                     std::filesystem::path executable,
                                                     std::vector<std::string> arguments,
                                                     std::chrono::duration<double> timeout);
};

}  // namespace orvalen::setup

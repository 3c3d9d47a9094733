#include "BridgeTestModel.h"

#include "CheckoutPaths.h"
#include "ChildProcess.h"

#include <fstream>
#include <stdexcept>

namespace orvalen::testing {
namespace {

void runWriter(const std::string& script, std::vector<std::string> arguments) {
    std::vector<std::string> argv{bridgeTestPython().string(),
                                  (testingFolder() / "vlm_model" / script).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The test's own PYTHONPATH (the build's mlx wheel) would shadow the environment's mlx.
    ChildProcess writer(argv, {{"PYTHONPATH", std::nullopt}, {"PYTHONHOME", std::nullopt}});
    const auto exit = writer.waitFor(std::chrono::seconds(300));
    if (!exit) {
        throw std::runtime_error(script + " still running after 300 s");
    }
    if (!exit->exited || exit->code != 0) {
        throw std::runtime_error(script + " failed (" + (exit->exited ? "exit " : "signal ") +
                                 std::to_string(exit->code) + "): " + exit->standardError);
    }
}

}  // namespace

std::filesystem::path bridgeTestPython() {
    return depsFolder() / "bridge-venv" / "bin" / "python3";
}

void writeTestVlmModel(const std::filesystem::path& folder, const std::string& variant,
                       const std::string& size) {
    runWriter("write_model.py", {folder.string(), "--variant", variant, "--size", size});
}

void writeTestFrame(const std::filesystem::path& path, int widthPx, int heightPx, int seed) {
    runWriter("write_frame.py", {path.string(), std::to_string(widthPx), std::to_string(heightPx), "--seed",
                                 std::to_string(seed)});
}

void installBridgeTestPython(const std::filesystem::path& managedPython) {
    std::filesystem::create_directories(managedPython.parent_path());
    std::filesystem::remove(managedPython);
    std::ofstream(managedPython) << "#!/bin/sh\nexec '" << bridgeTestPython().string() << "' \"$@\"\n";
    std::filesystem::permissions(managedPython, std::filesystem::perms::owner_all);
}

}  // namespace orvalen::testing

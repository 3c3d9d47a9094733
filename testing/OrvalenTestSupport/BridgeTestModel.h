// BridgeTestModel.h: the model bridge's real path in tests and benchmarks: the pinned Python
// environment scripts/setup builds (.deps/bridge-venv, with mlx and mlx-vlm), and the random-weight
// model folders and screen-like frames that testing/vlm_model writes with it, offline.
#pragma once

#include <filesystem>
#include <string>

namespace orvalen::testing {

// .deps/bridge-venv/bin/python3 of this checkout; the file need not exist.
std::filesystem::path bridgeTestPython();

// Writes a model folder of the shipped architecture (see testing/vlm_model/write_model.py):
// `size` "tiny" (a few hundred kilobytes) or "0.8b"; `variant` "float32" or "shipped" (bfloat16
// with 4-bit language layers). Throws std::runtime_error carrying the writer's standard error.
void writeTestVlmModel(const std::filesystem::path& folder, const std::string& variant = "float32",
                       const std::string& size = "tiny");

// Writes a screen-like JPEG frame of the given size. Throws std::runtime_error as above.
void writeTestFrame(const std::filesystem::path& path, int widthPx, int heightPx, int seed = 1);

// Makes the file at `managedPython` (the managed interpreter the recorder launches) start the test
// environment's interpreter. A script, not a link: a virtual environment's interpreter finds its
// packages only when started by its own path.
void installBridgeTestPython(const std::filesystem::path& managedPython);

}  // namespace orvalen::testing

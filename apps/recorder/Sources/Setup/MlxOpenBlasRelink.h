// MlxOpenBlasRelink.h: points the managed environment's mlx at the machine's OpenBLAS. The mlx
// wheel for Linux carries its own reference BLAS and LAPACK (libblas-<hash>.so…, liblapack-<hash>.so…
// beside the package), whose matrix products run about 70 times slower than OpenBLAS's. Where
// OpenBLAS is installed, each libmlx.so of the environment gets those two needed libraries renamed
// to OpenBLAS's (libblas.so.3, liblapack.so.3) and OpenBLAS's folder as its DT_RPATH, as the build
// does to its own copy of mlx.
//
// The edits happen on a copy beside the library ("libmlx.so.relinking"), which the environment's
// interpreter must load before it takes the library's place with one rename: a failure at any step
// leaves the library exactly as pip installed it, with a warning in the log. Re-linking is an
// improvement, never a condition: nothing here fails its caller but a cancellation.
//
// Runs on the task that awaits it (the environment's build); callers hold the asset lock.
#pragma once

#include <Setup/ElfLinkEditor.port.h>
#include <Setup/PythonSetup.h>

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <vector>

namespace orvalen::setup {

// Debian's OpenBLAS with threads, "/usr/lib/<arch>-linux-gnu/openblas-pthread": the folder the
// build links its mlx to. OpenBLAS counts as present when it holds libblas.so.3 and liblapack.so.3.
std::filesystem::path defaultOpenBlasFolder();

// How long the environment's interpreter may take to load the re-linked library.
inline constexpr std::chrono::seconds kLoadCheckTimeout{60};

// Every "<venv>/lib/python*/site-packages/mlx/lib/libmlx.so" that exists, in name order.
std::vector<std::filesystem::path> mlxLibrariesIn(const std::filesystem::path& venvPath);

// Re-links each libmlx.so of the environment at `venvPath` to OpenBLAS in `openBlasFolder` with
// `editor`, checking each result by loading it with `python` (the environment's interpreter).
// Logs what it decided and did as "[PythonSetup] …". A library that already needs no bundled BLAS
// and has OpenBLAS's folder as its run path is left alone. Throws only the cancellation.
asio::awaitable<void> relinkMlxToOpenBlas(ProcessRunContext context, ElfLinkEditor& editor,
                                          std::filesystem::path venvPath, std::filesystem::path python,
                                          std::filesystem::path openBlasFolder);

}  // namespace orvalen::setup

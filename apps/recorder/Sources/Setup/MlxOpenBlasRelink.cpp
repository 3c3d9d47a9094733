// MlxOpenBlasRelink.cpp: see MlxOpenBlasRelink.h.
#include "MlxOpenBlasRelink.h"

#include "HostFacts.h"

#include <Foundation/CaughtFailure.h>
#include <Foundation/Log.h>
#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/WhiteSpace.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;

// Loads the library the way Python's own extension modules are loaded (RTLD_NOW): a needed
// library that cannot be found or a symbol OpenBLAS lacks fails here, not in the model bridge.
constexpr const char* kLoadLibraryScript = "import ctypes, sys; ctypes.CDLL(sys.argv[1])";
constexpr const char* kBundledLibraryStems[] = {"libblas", "liblapack"};

bool hasOpenBlas(const fs::path& folder) {
    std::error_code ignored;
    return fs::exists(folder / "libblas.so.3", ignored) && fs::exists(folder / "liblapack.so.3", ignored);
}

// OpenBLAS's name for a BLAS or LAPACK library the wheel bundles ("libblas-bd8a282c.so.3.10.0"
// becomes "libblas.so.3"); nullopt for any other needed library.
std::optional<std::string> openBlasNameFor(const std::string& needed) {
    for (const std::string stem : kBundledLibraryStems) {
        if (needed.starts_with(stem + "-")) {
            return stem + ".so.3";
        }
    }
    return std::nullopt;
}

std::vector<std::string> bundledBlasLibraries(const ElfLinks& links) {
    std::vector<std::string> bundled;
    std::copy_if(links.needed.begin(), links.needed.end(), std::back_inserter(bundled),
                 [](const std::string& needed) { return openBlasNameFor(needed).has_value(); });
    return bundled;
}

bool usesOpenBlas(const ElfLinks& links, const fs::path& openBlasFolder) {
    return bundledBlasLibraries(links).empty() && links.runPath == openBlasFolder.string();
}

std::string lastLine(const std::string& text) {
    const std::string trimmed = trimWhiteSpace(text);
    const auto lineStart = trimmed.rfind('\n');
    return lineStart == std::string::npos ? trimmed : trimmed.substr(lineStart + 1);
}

// Edits `work`, a copy of the library, and proves that it loads. Throws on the first failure.
asio::awaitable<void> relinkCopy(ProcessRunContext context, ElfLinkEditor& editor, fs::path work,
                                 std::vector<std::string> bundled, fs::path python, fs::path openBlasFolder) {
    for (const std::string& needed : bundled) {
        co_await editor.replaceNeeded(work, needed, *openBlasNameFor(needed));
    }
    co_await editor.forceRunPath(work, openBlasFolder.string());
    const ElfLinks edited = co_await editor.readLinks(work);
    if (!usesOpenBlas(edited, openBlasFolder)) {
        throw ElfLinkError("the edited copy still does not link to OpenBLAS (run path \"" + edited.runPath +
                           "\")");
    }
    // A named vector: GCC 12 rejects a braced list passed to a call inside co_await.
    std::vector<std::string> loadLibrary = {"-c", kLoadLibraryScript, work.string()};
    const ProcessOutput loaded =
        co_await PythonSetup::runProcess(context, python, std::move(loadLibrary), kLoadCheckTimeout);
    if (loaded.exitCode != 0) {
        throw ElfLinkError("the re-linked library does not load: " + lastLine(loaded.standardError));
    }
}

// One library: left alone, re-linked, or kept as it was with a warning.
asio::awaitable<void> relinkLibrary(ProcessRunContext context, ElfLinkEditor& editor, fs::path library,
                                    fs::path python, fs::path openBlasFolder) {
    const fs::path work = library.string() + ".relinking";
    std::exception_ptr failure;
    try {
        const ElfLinks links = co_await editor.readLinks(library);
        if (usesOpenBlas(links, openBlasFolder)) {
            log("[PythonSetup] " + library.string() + " already uses OpenBLAS in " + openBlasFolder.string() +
                ".");
            co_return;
        }
        log("[PythonSetup] Re-linking " + library.string() + " to OpenBLAS in " + openBlasFolder.string() +
            "...");
        copyFileAtomically(library, work);
        co_await relinkCopy(context, editor, work, bundledBlasLibraries(links), python, openBlasFolder);
        fs::rename(work, library);
        log("[PythonSetup] Re-linked " + library.string() + " to OpenBLAS.");
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    std::error_code ignored;
    fs::remove(work, ignored);
    if (isCancellation(failure)) {
        std::rethrow_exception(failure);
    }
    log("[PythonSetup] Warning: re-linking " + library.string() +
        " to OpenBLAS failed: " + describeFailure(failure) + " — keeping mlx's bundled reference BLAS.");
}

}  // namespace

fs::path defaultOpenBlasFolder() {
    return fs::path("/usr/lib") / (hostArch() + "-linux-gnu") / "openblas-pthread";
}

std::vector<fs::path> mlxLibrariesIn(const fs::path& venvPath) {
    std::vector<fs::path> libraries;
    std::error_code error;
    for (fs::directory_iterator entry(venvPath / "lib", error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path library = entry->path() / "site-packages" / "mlx" / "lib" / "libmlx.so";
        std::error_code ignored;
        if (entry->path().filename().string().starts_with("python") &&
            fs::is_regular_file(library, ignored)) {
            libraries.push_back(library);
        }
    }
    std::sort(libraries.begin(), libraries.end());
    return libraries;
}

asio::awaitable<void> relinkMlxToOpenBlas(ProcessRunContext context, ElfLinkEditor& editor, fs::path venvPath,
                                          fs::path python, fs::path openBlasFolder) {
    const auto libraries = mlxLibrariesIn(venvPath);
    if (libraries.empty()) {
        log("[PythonSetup] No libmlx.so in " + venvPath.string() + " — nothing to re-link to OpenBLAS.");
        co_return;
    }
    if (!hasOpenBlas(openBlasFolder)) {
        log("[PythonSetup] OpenBLAS not found in " + openBlasFolder.string() +
            " — mlx keeps its bundled reference BLAS.");
        co_return;
    }
    if (!editor.isAvailable()) {
        log("[PythonSetup] " + editor.name() +
            " not found — mlx keeps its bundled reference BLAS (install patchelf to let it use OpenBLAS).");
        co_return;
    }
    for (const fs::path& library : libraries) {
        co_await relinkLibrary(context, editor, library, python, openBlasFolder);
    }
}

}  // namespace orvalen::setup

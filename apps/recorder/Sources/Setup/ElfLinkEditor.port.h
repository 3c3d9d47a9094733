// ElfLinkEditor.port.h: what re-linking mlx to OpenBLAS needs of a tool that edits the dynamic
// section of an ELF shared library: read which libraries it needs and its run path, rename one
// needed library, and set the run path. Implemented by PatchelfLinkEditor (the patchelf program,
// run through the managed environment's process runner) and by a fake in the tests that keeps the
// links in the file's text. Called by relinkMlxToOpenBlas, one call at a time.
#pragma once

#include <asio.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::setup {

// An edit or a reading that failed; the message says which and why.
struct ElfLinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The dynamic linking entries of a library that decide where its dependencies come from.
struct ElfLinks {
    std::vector<std::string> needed;  // DT_NEEDED names, in the file's order
    std::string runPath;              // DT_RPATH or DT_RUNPATH; empty when there is none

    friend bool operator==(const ElfLinks&, const ElfLinks&) = default;
};

class ElfLinkEditor {
public:
    virtual ~ElfLinkEditor() = default;

    // How log lines name the tool ("/usr/bin/patchelf").
    virtual std::string name() const = 0;
    // Whether the tool is there to run; nothing else is called when it is not.
    virtual bool isAvailable() const = 0;

    // Each of these throws ElfLinkError when the tool fails or the file is no ELF library, and
    // whatever the process runner throws (its time-out, the launch error, the cancellation).
    virtual asio::awaitable<ElfLinks> readLinks(std::filesystem::path library) = 0;
    virtual asio::awaitable<void> replaceNeeded(std::filesystem::path library, std::string from,
                                                std::string to) = 0;
    // Sets DT_RPATH, not DT_RUNPATH: the loader searches DT_RPATH before LD_LIBRARY_PATH, so a
    // library folder in the user's environment cannot bring the reference BLAS back.
    virtual asio::awaitable<void> forceRunPath(std::filesystem::path library, std::string runPath) = 0;
};

}  // namespace orvalen::setup

// StubInterpreters.h: shell scripts that play the standalone interpreter and, in each environment
// it creates, the environment's python3 and pip3, so the environment's build runs through real
// child processes in milliseconds. Every run appends "<program> <arguments>" to a call list, and
// switch files in a control folder decide how the next runs behave:
//
//   imports-fail      the core import check exits 1 (pip's installation removes the switch,
//                     unless install-keeps-imports-failing is set)
//   imports-hang      the next core import check sleeps ten minutes (one-shot)
//   mlx-version       what the installed-version query prints; without it the query exits 1
//   wheelhouse-mlx    the version pip "installs" into mlx-version (0.31.2 to start with)
//   create-fails      how many of the next "-m venv" runs fail, each leaving a partial folder
//   pip-fails         pip exits 1 with this text on standard error
//   pip-named-pip     the environment gets bin/pip, not bin/pip3
//   pip-dies-midway   pip installs mlx and then ends by SIGKILL, as a pip ended after some packages
//   patchelf-hangs    the next run of the stand-in patchelf sleeps ten minutes (one-shot)
//
// pip also leaves a text file where mlx's libmlx.so goes (lib/python3.12/site-packages/mlx/lib).
// The stand-in patchelf (patchelf()) notes its runs as "patchelf <arguments>" and otherwise is
// /usr/bin/patchelf.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvalen::setup {

class StubInterpreters {
public:
    // Writes the scripts into `folder`, which must exist.
    explicit StubInterpreters(const std::filesystem::path& folder);

    // The "python-standalone" asset folder: it holds python/bin/python3.
    const std::filesystem::path& standaloneFolder() const { return standaloneFolder_; }
    std::filesystem::path patchelf() const { return control_ / "patchelf"; }
    void set(const std::string& name, const std::string& contents = "") const;
    void clear(const std::string& name) const;
    bool isSet(const std::string& name) const;
    // "<program> <arguments>" per run, oldest first: program is standalone, python3, pip3 or pip.
    std::vector<std::string> calls() const;
    void forgetCalls() const;

private:
    std::filesystem::path control_;
    std::filesystem::path standaloneFolder_;
};

}  // namespace orvalen::setup

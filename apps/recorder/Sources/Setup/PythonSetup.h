// PythonSetup.h: where the managed Python environment's interpreter lives. The runtime installer
// creates it; the bridge adapter launches it and names it in the failure report.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <filesystem>

namespace orvalen::setup {

struct PythonSetup {
    // <home>/.orvalen/venv/bin/python3; the file need not exist. Throws HomeFolderError without a
    // home folder: a world-writable /tmp is no place for an interpreter the recorder runs.
    static std::filesystem::path venvPythonPath(const Environment& environment = processEnvironment());
};

}  // namespace orvalen::setup

// PythonSetup.cpp: the managed interpreter's path under the data folder.
#include "PythonSetup.h"

#include <OrvalenFoundation/HomeFolder.h>

namespace orvalen::setup {

std::filesystem::path PythonSetup::venvPythonPath(const Environment& environment) {
    return orvalenDataFolder(environment) / "venv" / "bin" / "python3";
}

}  // namespace orvalen::setup

// StubInterpreters.cpp: see StubInterpreters.h.
#include "StubInterpreters.h"

#include <OrvalenTestSupport/TemporaryHome.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;

// Each script starts by setting `control` and logging its own run under `program` (a shell word).
std::string scriptHead(const fs::path& control, const std::string& program) {
    return "#!/bin/sh\ncontrol='" + control.string() + "'\nprintf '%s %s\\n' " + program +
           " \"$*\" >> \"$control/calls\"\n";
}

const char* const kStandaloneBody = R"sh(case "$1" in
--version) echo 'Python 3.12.8'; exit 0 ;;
-m)
    if [ -s "$control/create-fails" ] && [ "$(cat "$control/create-fails")" -gt 0 ]; then
        echo $(($(cat "$control/create-fails") - 1)) > "$control/create-fails"
        mkdir -p "$3/lib"
        echo 'Error: [Errno 28] No space left on device' >&2
        exit 1
    fi
    pip=pip3
    [ -e "$control/pip-named-pip" ] && pip=pip
    mkdir -p "$3/bin" && cp "$control/venv-python3" "$3/bin/python3" && cp "$control/venv-pip" "$3/bin/$pip" && exit 0
    exit 1 ;;
esac
echo "unexpected arguments: $*" >&2
exit 2
)sh";

const char* const kPythonBody = R"sh(case "$2" in
'import mlx_vlm; import mlx_lm; import mlx')
    if [ -e "$control/imports-hang" ]; then rm "$control/imports-hang"; exec sleep 600; fi
    if [ -e "$control/imports-fail" ]; then echo "ModuleNotFoundError: No module named 'mlx_vlm'" >&2; exit 1; fi
    exit 0 ;;
"import importlib.metadata; print(importlib.metadata.version('mlx'))")
    if [ -e "$control/mlx-version" ]; then cat "$control/mlx-version"; exit 0; fi
    echo 'importlib.metadata.PackageNotFoundError: No package metadata was found for mlx' >&2
    exit 1 ;;
esac
exit 0
)sh";

// pip "installs" mlx's library as a text file, which no ELF tool takes for a library.
const char* const kPipBody = R"sh(if [ -e "$control/pip-fails" ]; then
    echo "Looking in links: $6"
    cat "$control/pip-fails" >&2
    exit 1
fi
[ -e "$control/install-keeps-imports-failing" ] || rm -f "$control/imports-fail"
cp "$control/wheelhouse-mlx" "$control/mlx-version"
mlx="$(dirname "$0")/../lib/python3.12/site-packages/mlx/lib"
mkdir -p "$mlx" && echo 'mlx as pip installed it' > "$mlx/libmlx.so"
[ -e "$control/pip-dies-midway" ] && kill -9 $$
exit 0
)sh";

const char* const kPatchelfBody =
    R"sh(if [ -e "$control/patchelf-hangs" ]; then rm "$control/patchelf-hangs"; exec sleep 600; fi
exec /usr/bin/patchelf "$@"
)sh";

void writeExecutable(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

StubInterpreters::StubInterpreters(const fs::path& folder)
    : control_(folder / "control"), standaloneFolder_(folder / "python-standalone") {
    fs::create_directories(control_);
    writeExecutable(standaloneFolder_ / "python" / "bin" / "python3",
                    scriptHead(control_, "standalone") + kStandaloneBody);
    writeExecutable(control_ / "venv-python3", scriptHead(control_, "python3") + kPythonBody);
    writeExecutable(control_ / "venv-pip", scriptHead(control_, "\"${0##*/}\"") + kPipBody);
    writeExecutable(control_ / "patchelf", scriptHead(control_, "patchelf") + kPatchelfBody);
    set("wheelhouse-mlx", "0.31.2\n");
}

void StubInterpreters::set(const std::string& name, const std::string& contents) const {
    std::ofstream(control_ / name) << contents;
}

void StubInterpreters::clear(const std::string& name) const {
    fs::remove(control_ / name);
}

bool StubInterpreters::isSet(const std::string& name) const {
    return fs::exists(control_ / name);
}

std::vector<std::string> StubInterpreters::calls() const {
    std::istringstream lines(testing::TemporaryHome::readFile(control_ / "calls"));
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
        calls.push_back(line);
    }
    return calls;
}

void StubInterpreters::forgetCalls() const {
    clear("calls");
}

}  // namespace orvalen::setup

// StubWheelhouse.cpp: the wheels are written by a short Python program, which has zipfile and the
// digest encoding pip expects at hand.
#include "StubWheelhouse.h"

#include <OrvalenTestSupport/ChildProcess.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace orvalen::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWheelWriter = R"py(
import base64, hashlib, sys, zipfile
folder, name, version = sys.argv[1:4]
info = f"{name}-{version}.dist-info"
files = {
    f"{name}/__init__.py": f"__version__ = {version!r}\n",
    f"{info}/METADATA": f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\n",
    f"{info}/WHEEL": "Wheel-Version: 1.0\nGenerator: orvalen-tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
record = ""
for path, text in files.items():
    data = text.encode()
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    record += f"{path},sha256={digest},{len(data)}\n"
record += f"{info}/RECORD,,\n"
with zipfile.ZipFile(f"{folder}/{name}-{version}-py3-none-any.whl", "w") as wheel:
    for path, text in files.items():
        wheel.writestr(path, text)
    wheel.writestr(f"{info}/RECORD", record)
)py";

// The versions the other two stubs carry; any will do, the health check asks only mlx's.
constexpr std::pair<const char*, const char*> kOtherPackages[] = {{"mlx_vlm", "0.3.0"}, {"mlx_lm", "0.26.0"}};

}  // namespace

void writeStubWheel(const fs::path& folder, const std::string& name, const std::string& version) {
    ChildProcess writer({kStubWheelWriterPython, "-c", kWheelWriter, folder.string(), name, version});
    const auto exit = writer.waitFor(std::chrono::seconds(60));
    if (!exit || !exit->exited || exit->code != 0) {
        throw std::runtime_error("cannot write the wheel " + name + " " + version + ": " +
                                 (exit ? exit->standardError : "the writer still runs after 60 s"));
    }
}

fs::path writeStubWheelhouse(const fs::path& folder, const std::vector<std::string>& mlxVersions,
                             const std::string& extraRequirements) {
    fs::create_directories(folder / "wheels");
    for (const std::string& version : mlxVersions) {
        writeStubWheel(folder / "wheels", "mlx", version);
    }
    std::string requirements = "mlx\n";
    for (const auto& [name, version] : kOtherPackages) {
        writeStubWheel(folder / "wheels", name, version);
        requirements += std::string(name) + "\n";
    }
    std::ofstream file(folder / "requirements.txt", std::ios::binary | std::ios::trunc);
    file << requirements << extraRequirements;
    file.close();
    if (!file) {
        throw fs::filesystem_error("cannot write requirements.txt", folder / "requirements.txt",
                                   std::make_error_code(std::errc::io_error));
    }
    return folder;
}

}  // namespace orvalen::testing

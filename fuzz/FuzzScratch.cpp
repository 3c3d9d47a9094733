// FuzzScratch.cpp: see FuzzScratch.h.
#include "FuzzScratch.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace orvalen::fuzz {

namespace fs = std::filesystem;

namespace {

struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "orvalen-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a scratch folder under " +
                                     fs::temp_directory_path().string());
        }
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

const fs::path& scratchFolder() {
    static const ScratchFolder folder;
    return folder.path;
}

void useScratchHome() {
    const fs::path home = scratchFolder() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
}

// Before LLVMFuzzerInitialize and the first input: the recorder's log (which AssetSchema and others
// write to) follows HOME as it is at the first line.
[[maybe_unused]] const bool kHomeIsScratch = (useScratchHome(), true);

fs::path writeScratchFile(std::string_view name, std::string_view bytes) {
    const fs::path file = scratchFolder() / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

}  // namespace orvalen::fuzz

// EnvFileFuzzer.cpp: the settings file ~/.orvalen/.env as any bytes. The loader reads the file the
// fuzzer writes, and the line splitter must give the decoded text back byte for byte. Variables the
// file set are removed again, so every input starts from the same environment.
#include "FuzzScratch.h"

#include <Foundation/EnvFileLines.h>
#include <Foundation/EnvFileLoader.h>
#include <OrvalenFoundation/Utf8.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

extern char** environ;

namespace {

std::set<std::string> environmentNames() {
    std::set<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        names.insert(text.substr(0, text.find('=')));
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvalen::fuzz::useScratchHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (const auto text = orvalen::decodeUtf8(bytes)) {
        std::u32string joined;
        for (const orvalen::EnvFileLine& line : orvalen::splitEnvFileLines(*text)) {
            joined += line.text + line.terminator;
            (void)orvalen::envFileKey(line.text);
        }
        if (joined != *text) {
            std::abort();  // the settings page would rewrite a different file than the loader read
        }
    }

    const std::set<std::string> before = environmentNames();
    orvalen::loadEnvFile(orvalen::fuzz::writeScratchFile(".env", bytes).string());
    for (const std::string& name : environmentNames()) {
        if (!before.contains(name)) {
            ::unsetenv(name.c_str());
        }
    }
    return 0;
}

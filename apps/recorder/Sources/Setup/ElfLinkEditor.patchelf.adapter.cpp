// ElfLinkEditor.patchelf.adapter.cpp: see ElfLinkEditor.patchelf.adapter.h.
#include "ElfLinkEditor.patchelf.adapter.h"

#include <OrvalenFoundation/WhiteSpace.h>

#include <sstream>
#include <utility>

#include <unistd.h>

namespace orvalen::setup {

PatchelfLinkEditor::PatchelfLinkEditor(ProcessRunContext context, std::filesystem::path patchelf)
    : context_(context), patchelf_(std::move(patchelf)) {}

bool PatchelfLinkEditor::isAvailable() const {
    std::error_code ignored;
    return std::filesystem::is_regular_file(patchelf_, ignored) && ::access(patchelf_.c_str(), X_OK) == 0;
}

// Each command's arguments are a named vector: GCC 12 rejects a braced list passed to a call inside
// co_await ("array used as initializer").
asio::awaitable<ElfLinks> PatchelfLinkEditor::readLinks(std::filesystem::path library) {
    ElfLinks links;
    std::vector<std::string> printNeeded = {"--print-needed", library.string()};
    std::istringstream needed(co_await run(std::move(printNeeded)));
    for (std::string line; std::getline(needed, line);) {
        if (!line.empty()) {
            links.needed.push_back(line);
        }
    }
    std::vector<std::string> printRunPath = {"--print-rpath", library.string()};
    links.runPath = trimWhiteSpace(co_await run(std::move(printRunPath)));
    co_return links;
}

asio::awaitable<void> PatchelfLinkEditor::replaceNeeded(std::filesystem::path library, std::string from,
                                                        std::string to) {
    std::vector<std::string> arguments = {"--replace-needed", from, to, library.string()};
    co_await run(std::move(arguments));
}

asio::awaitable<void> PatchelfLinkEditor::forceRunPath(std::filesystem::path library, std::string runPath) {
    std::vector<std::string> arguments = {"--force-rpath", "--set-rpath", runPath, library.string()};
    co_await run(std::move(arguments));
}

asio::awaitable<std::string> PatchelfLinkEditor::run(std::vector<std::string> arguments) {
    const std::string option = arguments.front();
    const ProcessOutput output =
        co_await PythonSetup::runProcess(context_, patchelf_, std::move(arguments), kPatchelfTimeout);
    if (output.exitCode != 0) {
        throw ElfLinkError("patchelf " + option + " exited " + std::to_string(output.exitCode) + ": " +
                           trimWhiteSpace(output.standardError));
    }
    co_return output.standardOutput;
}

}  // namespace orvalen::setup

// ElfLinkEditor.patchelf.adapter.h: PatchelfLinkEditor, the ElfLinkEditor that runs the patchelf
// program (Debian's package "patchelf") through PythonSetup::runProcess, one command per reading
// or edit, each bounded by kPatchelfTimeout. patchelf rewrites the file's layout when a new string
// does not fit where the old one was, which is why the recorder runs it rather than editing ELF
// files itself. One edit per call: patchelf 0.14 mixes up several edits given at once.
#pragma once

#include <Setup/ElfLinkEditor.port.h>
#include <Setup/PythonSetup.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalen::setup {

// Where the recorder looks for patchelf: the Debian package's place.
inline const std::filesystem::path kDefaultPatchelfPath = "/usr/bin/patchelf";
// A 20 MiB library takes patchelf well under a second; this only bounds a hung run.
inline constexpr std::chrono::seconds kPatchelfTimeout{60};

class PatchelfLinkEditor final : public ElfLinkEditor {
public:
    // The context's spawner and clock must outlive the editor.
    PatchelfLinkEditor(ProcessRunContext context, std::filesystem::path patchelf);

    std::string name() const override { return patchelf_.string(); }
    // A regular file we may execute at that path.
    bool isAvailable() const override;
    asio::awaitable<ElfLinks> readLinks(std::filesystem::path library) override;
    asio::awaitable<void> replaceNeeded(std::filesystem::path library, std::string from,
                                        std::string to) override;
    asio::awaitable<void> forceRunPath(std::filesystem::path library, std::string runPath) override;

private:
    // patchelf's standard output; ElfLinkError unless it exits with status 0.
    asio::awaitable<std::string> run(std::vector<std::string> arguments);

    ProcessRunContext context_;
    std::filesystem::path patchelf_;
};

}  // namespace orvalen::setup

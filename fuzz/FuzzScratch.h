// FuzzScratch.h: a private folder for the fuzzers that need files: HOME points into it in every
// fuzz target from its start (each links this file), so a parser that logs or resolves "~" stays
// inside, and each input is written to one file in it.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvalen::fuzz {

// A fresh folder under the system's temporary folder, made once per process and removed at exit.
const std::filesystem::path& scratchFolder();

// Sets HOME to <scratch>/home (created), so ~/.orvalen lies inside the scratch folder. Done once at
// the start of every fuzz target; calling it again does no harm.
void useScratchHome();

// Replaces <scratch>/<name> with `bytes` and returns its path.
std::filesystem::path writeScratchFile(std::string_view name, std::string_view bytes);

}  // namespace orvalen::fuzz

// FileContents.h: a small file read whole, such as the status files one program leaves for the
// other (the bridge failure report, the pipeline status) or a migration script.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace orvalen {

// The file's bytes, or nullopt when it is missing, is not a regular file (a folder, a FIFO or a
// device reads as nothing, and is never waited for), or cannot be opened or read to its end. Links
// are followed. With `maxBytes`, at most that many bytes from the start: a caller that refuses
// anything longer than N asks for N + 1.
std::optional<std::string> readFileContents(const std::filesystem::path& path,
                                            std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

}  // namespace orvalen

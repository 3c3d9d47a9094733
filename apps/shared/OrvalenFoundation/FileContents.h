// FileContents.h: a small file read whole, such as the status files one program leaves for the
// other (the bridge failure report, the pipeline status) or a migration script.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvalen {

// The file's bytes, or nullopt when it is missing, is not a regular file (a folder reads as
// nothing), or cannot be opened or read to its end.
std::optional<std::string> readFileContents(const std::filesystem::path& path);

}  // namespace orvalen

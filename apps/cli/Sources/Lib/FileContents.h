// FileContents.h: a small file read whole, for the status files the recorder leaves behind (the
// bridge failure report, the pipeline status). The query tool only reads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::query {

// The file's bytes, or nullopt when it is missing or cannot be opened. A folder reads as nothing.
std::optional<std::string> readFileContents(const std::filesystem::path& path);

}  // namespace orvalen::query

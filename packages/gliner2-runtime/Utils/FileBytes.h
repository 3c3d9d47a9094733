// FileBytes.h: reads a whole file the runtime takes from a model or adapter folder (config.json,
// tokenizer.json, adapter_config.json). Each reader wraps the failure in its own error type.
#pragma once

#include <filesystem>
#include <string>

namespace gliner2::utils {

// The file's bytes. Throws std::filesystem::filesystem_error naming the path: the open's errno for a
// missing or unreadable file, EISDIR for a folder, EIO for a read that fails part-way.
std::string readFileBytes(const std::filesystem::path& file);

}  // namespace gliner2::utils

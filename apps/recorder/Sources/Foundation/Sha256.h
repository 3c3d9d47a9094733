// Sha256.h: SHA-256 digests as 64 lowercase hexadecimal digits, through OpenSSL's EVP interface:
// the query tool's sync check compares the installed copy with the one beside the recorder this way.
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen {

std::string sha256Hex(std::string_view bytes);

// The digest of a file's contents, read piece by piece; nullopt when it cannot be opened or read
// to its end (missing, a folder, no permission, an input/output error).
std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path);

}  // namespace orvalen

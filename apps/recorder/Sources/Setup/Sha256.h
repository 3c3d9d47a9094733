// Sha256.h: the SHA-256 digest of a file (OpenSSL's EVP interface), as the asset manifest and the
// pinned Python archive write it: 64 lowercase hexadecimal digits. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace orvalen::setup {

// Reads the file in fixed-size blocks, so a model of several GiB costs no more memory than a small
// file. Throws std::system_error when the file cannot be opened or read.
std::string sha256HexOfFile(const std::filesystem::path& path);

}  // namespace orvalen::setup

// ScreenCastRestoreToken.cpp: one small owner-only file, replaced whole.
#include "ScreenCastRestoreToken.h"

#include <Foundation/Log.h>
#include <OrvalenFoundation/AtomicFile.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace orvalen::platform {
namespace {

constexpr std::size_t kLongestToken = 4096;

bool isPlainToken(const std::string& token) {
    if (token.empty() || token.size() > kLongestToken) {
        return false;
    }
    for (const unsigned char c : token) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

ScreenCastRestoreToken ScreenCastRestoreToken::inDataFolder(const std::filesystem::path& dataFolder) {
    return ScreenCastRestoreToken(dataFolder / kFileName);
}

std::optional<std::string> ScreenCastRestoreToken::load() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string token;
    token.resize(kLongestToken + 1);
    in.read(token.data(), static_cast<std::streamsize>(token.size()));
    token.resize(static_cast<std::size_t>(in.gcount()));
    if (!isPlainToken(token)) {
        return std::nullopt;
    }
    return token;
}

bool ScreenCastRestoreToken::store(const std::string& token) const {
    if (!isPlainToken(token)) {
        log("[ScreenCast] Ignored a restore token that is not plain text");
        return false;
    }
    try {
        std::filesystem::create_directories(file_.parent_path());
        writeFileAtomically(file_, token, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return true;
    } catch (const std::exception& error) {
        log(std::string("[ScreenCast] Cannot keep the restore token: ") + error.what());
        return false;
    }
}

void ScreenCastRestoreToken::forget() const {
    std::error_code error;
    std::filesystem::remove(file_, error);
}

}  // namespace orvalen::platform

// ScreenCastRestoreToken.cpp: one small owner-only file, replaced whole.
#include "ScreenCastRestoreToken.h"

#include <Foundation/Log.h>
#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/FileContents.h>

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
    // Only a regular file holds a token, and reading it never waits: a FIFO in its place would
    // otherwise hold the start-up until some other program wrote to it.
    std::optional<std::string> token = readFileContents(file_, kLongestToken + 1);
    if (!token || !isPlainToken(*token)) {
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
        writeFileAtomically(file_, token,
                            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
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

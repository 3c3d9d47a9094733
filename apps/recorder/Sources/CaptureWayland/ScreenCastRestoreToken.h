// ScreenCastRestoreToken.h: the desktop portal's restore token, kept in
// ~/.orvalen/screencast-restore-token so that a person grants screen capture once and not at every
// start. The file holds the token alone (UTF-8, no line break), readable by its owner only, and is
// replaced atomically by each new token the portal hands out; forgetting it removes the file, and
// the next start asks through the portal's dialog again. Any thread; no state beyond the path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::platform {

class ScreenCastRestoreToken {
public:
    static constexpr const char* kFileName = "screencast-restore-token";

    explicit ScreenCastRestoreToken(std::filesystem::path file) : file_(std::move(file)) {}
    // <data folder>/screencast-restore-token.
    static ScreenCastRestoreToken inDataFolder(const std::filesystem::path& dataFolder);

    // The stored token, or nullopt when there is none or the file cannot be read (a token of more
    // than 4 KiB, an empty file or one with a control character is no token the portal gave). Only
    // a regular file is read, and never waited for: a FIFO or a device in its place is no token.
    std::optional<std::string> load() const;
    // Replaces the stored token (mode 0600, atomically). Returns false, with a log line, when the
    // file cannot be written: the grant still holds for this run.
    bool store(const std::string& token) const;
    // Removes the stored token; a missing file is no error.
    void forget() const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace orvalen::platform

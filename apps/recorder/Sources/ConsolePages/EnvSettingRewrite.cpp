#include "EnvSettingRewrite.h"

#include <Foundation/EnvFileLines.h>

#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/Utf8.h>

#include <system_error>
#include <vector>

namespace orvalen::consolepages {

namespace fs = std::filesystem;

std::u32string withEnvSetting(const std::optional<std::u32string>& text, std::string_view key,
                              std::string_view value) {
    const std::optional<std::u32string> decoded = decodeUtf8(std::string(key) + "=" + std::string(value));
    if (!decoded) {
        throw EnvSettingSaveError("The setting is not UTF-8 text.");
    }
    const std::u32string& newLine = *decoded;
    std::vector<EnvFileLine> lines = splitEnvFileLines(text.value_or(std::u32string()));
    bool replaced = false;
    for (EnvFileLine& line : lines) {
        const EnvFileEntry entry = parseEnvFileLine(line.text);
        if (entry.kind == EnvFileEntry::Kind::setting && entry.key == key) {
            // Its own line break stays, and so does the shell's form where the line was written so.
            line.text = entry.exported ? U"export " + newLine : newLine;
            replaced = true;
            break;
        }
    }
    // The last piece is empty when the text ends with a break (or is empty): the new line takes its
    // place, so appending adds no blank line. Otherwise the last line ends, and the new one follows.
    if (!replaced && lines.back().text.empty()) {
        lines.back().text = newLine;
    } else if (!replaced) {
        lines.back().terminator.assign(1, U'\n');  // the last line has no break of its own
        lines.push_back({newLine, U""});
    }
    if (!lines.back().text.empty() && lines.back().terminator.empty()) {
        lines.back().terminator.assign(1, U'\n');
    }
    std::u32string result;
    for (const EnvFileLine& line : lines) {
        result += line.text;
        result += line.terminator;
    }
    return result;
}

void saveEnvSetting(const fs::path& file, std::string_view key, std::string_view value) {
    saveEnvSettings(file, {{std::string(key), std::string(value)}});
}

void saveEnvSettings(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& settings) {
    std::error_code statusError;
    const fs::file_status status = fs::status(file, statusError);
    std::optional<std::u32string> text;
    std::optional<fs::perms> mode;
    if (status.type() != fs::file_type::not_found) {
        if (statusError) {
            throw EnvSettingSaveError("Could not read " + file.string() + ": " + statusError.message());
        }
        const std::optional<std::string> bytes = readFileContents(file);
        if (!bytes) {
            throw EnvSettingSaveError("Could not read " + file.string() + ".");
        }
        text = decodeUtf8(*bytes);
        if (!text) {
            throw EnvSettingSaveError(file.string() + " is not UTF-8 text, so it was left unchanged.");
        }
        mode = status.permissions() & fs::perms::mask;
    }
    for (const auto& [key, value] : settings) {
        text = withEnvSetting(text, key, value);
    }
    const std::string bytes = encodeUtf8(text.value_or(U""));
    try {
        writeFileAtomically(file, bytes, mode);
    } catch (const AtomicWriteError& error) {
        throw EnvSettingSaveError("Could not write " + file.string() + ": " + error.what());
    }
}

}  // namespace orvalen::consolepages

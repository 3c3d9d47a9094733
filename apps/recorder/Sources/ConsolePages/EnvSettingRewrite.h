// EnvSettingRewrite.h: sets KEY=VALUE lines of the settings file ~/.orvalen/.env, as the settings
// page's "Save & Restart" does for every setting it shows, leaving every other line as it was.
//
// The line replaced is the first whose key (EnvFileLines' rule, the loader's) is exactly the
// key: the one the loader reads, since its first line wins. The whole line goes, indentation,
// old value and comment included (a line in the shell's form, "export KEY=...", keeps that form);
// later lines with the key stay. With no such line the new one is
// appended as the file's last line. Lines split at every line break and keep their own; a file
// whose breaks are all line feeds therefore comes back split and joined at line feeds. The text
// written ends with a line break, as a text file should: a last line without one gets a line feed.
//
// Main thread; one small file.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalen::consolepages {

struct EnvSettingSaveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file's text with `key` set to `value`. No text (no file) gives "KEY=VALUE\n" alone. Throws
// EnvSettingSaveError when the key or the value is not UTF-8.
std::u32string withEnvSetting(const std::optional<std::u32string>& text, std::string_view key,
                              std::string_view value);

// Reads `file`, sets the key and writes it back atomically, keeping the file's permission bits. A
// missing file is created (readable by its owner only); its folder must exist. Throws
// EnvSettingSaveError saying what failed when the file exists but cannot be read, is not UTF-8
// text, or cannot be written; the file is then as it was.
void saveEnvSetting(const std::filesystem::path& file, std::string_view key, std::string_view value);
// The same for each key in turn, in one write: the file gets all of them or, on an error, none.
void saveEnvSettings(const std::filesystem::path& file,
                     const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace orvalen::consolepages

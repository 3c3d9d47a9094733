#include "EnvFileLoader.h"

#include <Foundation/EnvFileLines.h>
#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>
#include <Foundation/BoundedSetting.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/Utf8.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <unistd.h>

namespace orvalen {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A settings file holds a few dozen lines; one far longer is no settings file, and reading it whole
// would take the recorder's memory (a 300 MB one took 3.1 GB and 6 s of start-up).
constexpr std::size_t kLongestEnvFile = 1 << 20;

std::u32string trimmed(const std::u32string& text) {
    return std::u32string(trimHorizontalSpace(text));
}

// The position of the space or tab that starts an inline comment: the first "#", from the second
// character on, directly preceded by a space or a tab.
std::optional<size_t> findCommentStart(const std::u32string& text) {
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == U'#' && (text[i - 1] == U' ' || text[i - 1] == U'\t')) {
            return i - 1;
        }
    }
    return std::nullopt;
}

std::u32string stripInlineComments(const std::u32string& value) {
    if (value.empty() || (value[0] != U'"' && value[0] != U'\'')) {
        if (auto comment = findCommentStart(value)) {
            return trimmed(value.substr(0, *comment));
        }
        return value;
    }
    const char32_t quote = value[0];
    size_t closing = std::u32string::npos;
    for (size_t i = 1; i < value.size(); ++i) {
        if (value[i] == quote && value[i - 1] != U'\\') {
            closing = i;
            break;
        }
    }
    if (closing == std::u32string::npos) {
        return value;
    }
    const std::u32string rest = value.substr(closing + 1);
    if (!rest.empty()) {
        if (auto comment = findCommentStart(rest)) {
            return value.substr(0, closing + 1 + *comment);
        }
    }
    return value;
}

std::u32string withoutSurroundingQuotes(const std::u32string& value) {
    if (value.empty()) {
        return value;
    }
    const char32_t first = value.front();
    if ((first == U'"' || first == U'\'') && value.back() == first) {
        // A lone quote character both begins and ends the value: it becomes empty.
        return value.size() == 1 ? std::u32string() : value.substr(1, value.size() - 2);
    }
    return value;
}

// The names set in the process environment now. Read once: looking each key up with getenv would
// scan the whole environment per key.
std::unordered_set<std::string> environmentNames() {
    std::unordered_set<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        names.emplace(text.substr(0, text.find('=')));
    }
    return names;
}

// Adds "KEY=VALUE" entries to the process environment in one step. setenv copies the environment's
// table for every variable it adds, which made loading 100,000 keys take minutes (and signals wait
// for the load). The entries and the table stay for the process's life, as setenv's own would: they
// are never destroyed, since libraries read the environment from their exit handlers too. A later
// setenv or unsetenv works on this table as on any other.
void addToProcessEnvironment(std::vector<std::string> entries) {
    if (entries.empty()) {
        return;
    }
    static auto* const keptEntries = new std::deque<std::string>();
    static auto* const keptTables = new std::deque<std::vector<char*>>();
    std::vector<char*>& table = keptTables->emplace_back();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        table.push_back(*entry);
    }
    for (std::string& entry : entries) {
        table.push_back(keptEntries->emplace_back(std::move(entry)).data());
    }
    table.push_back(nullptr);
    environ = table.data();
}

// A value as the log shows it: a long one is cut, so that one line cannot fill the log.
std::string valueForTheLog(const std::string& value) {
    constexpr std::size_t kShownBytes = 80;
    if (value.size() <= kShownBytes) {
        return value;
    }
    std::size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) {
        --cut;  // not inside a character
    }
    return value.substr(0, cut) + "\u2026";
}

// A value of a setting the recorder does not take (not of its kind, outside its range) is still set,
// so that the Settings page can say what the file holds; the log names its line once, and the part
// that reads it says nothing more.
void reportValueNotTaken(const std::string& lineName, const std::string& key, const std::string& value) {
    const settings::SettingRow* row = settings::findSetting(key);
    if (row == nullptr) {
        return;
    }
    const std::optional<std::string> refusal = settings::refusalOf(*row, value);
    if (!refusal) {
        return;
    }
    std::string defaultText;
    for (const char c : settings::defaultText(*row)) {
        if (c != '`') {
            defaultText += c;
        }
    }
    log("[ConfigLoader] " + key + "=" + valueForTheLog(value) + " (" + lineName + ") " + *refusal +
        "; the recorder uses the default (" + defaultText + ")");
    noteSettingValueReported(key, value);
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string result;
    for (size_t i = 0; i < parts.size(); ++i) {
        result += (i == 0 ? "" : separator) + parts[i];
    }
    return result;
}

}  // namespace

void loadEnvFile(const std::string& path) {
    std::string expanded = path;
    try {
        expanded = expandTilde(path).string();
    } catch (const HomeFolderError&) {
        // No home folder: the unexpanded path names no file, which is reported below.
    }

    const WholeFile file = readWholeFile(expanded, kLongestEnvFile);
    if (file.outcome == WholeFile::Outcome::missing) {
        log("[ConfigLoader] No .env file found at " + expanded + ", using defaults");
        return;
    }
    if (file.outcome != WholeFile::Outcome::read) {
        log("[ConfigLoader] " + expanded + " " + wholeFileProblem(file, kLongestEnvFile) +
            ": nothing of it is read, using defaults");
        return;
    }
    std::string_view content = file.bytes;
    if (content.starts_with(kByteOrderMark)) {
        content.remove_prefix(kByteOrderMark.size());  // an editor's mark, not a part of the first key
    }

    // Taken or already set: the environment the recorder started with wins, then the file's first line.
    std::unordered_set<std::string> taken = environmentNames();
    std::vector<std::string> additions;
    std::vector<std::string> setKeys;
    // Each line is decoded on its own, split at line feeds (a byte no multi-byte character holds),
    // so one bad byte costs only its line.
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start <= content.size(); ++lineNumber) {
        const std::size_t end = std::min(content.find('\n', start), content.size());
        const std::string_view rawText = content.substr(start, end - start);
        start = end + 1;
        const std::string lineName = "line " + std::to_string(lineNumber + 1) + " of .env";
        const std::optional<std::u32string> text = decodeUtf8(rawText);
        if (!text) {
            log("[ConfigLoader] Skipped " + lineName + ": not valid UTF-8");
            continue;
        }
        for (const EnvFileLine& rawLine : splitEnvFileLines(*text)) {
            const EnvFileEntry entry = parseEnvFileLine(rawLine.text);
            switch (entry.kind) {
                case EnvFileEntry::Kind::blank:
                case EnvFileEntry::Kind::comment:
                    continue;
                case EnvFileEntry::Kind::noEquals:
                    log("[ConfigLoader] Skipped " + lineName + ": it has no \"=\", so it sets nothing");
                    continue;
                case EnvFileEntry::Kind::noName:
                    log("[ConfigLoader] Skipped " + lineName + ": it has no name before its \"=\"");
                    continue;
                case EnvFileEntry::Kind::setting:
                    break;
            }
            const std::string& key = entry.key;
            if (key.find('\0') != std::string::npos) {
                // The environment would cut the name short and set another variable.
                log("[ConfigLoader] Skipped " + lineName + ": the key holds a NUL character");
                continue;
            }
            const std::string value =
                encodeUtf8(withoutSurroundingQuotes(trimmed(stripInlineComments(entry.rawValue))));
            if (!taken.insert(key).second) {
                continue;
            }
            reportValueNotTaken(lineName, key, value);
            additions.push_back(key + "=" + value);
            setKeys.push_back(key);
        }
    }
    const std::size_t setCount = additions.size();
    addToProcessEnvironment(std::move(additions));

    if (setCount > 0) {
        log("[ConfigLoader] Loaded " + std::to_string(setCount) +
            (setCount == 1 ? " variable" : " variables") + " from .env: " + joined(setKeys, ", "));
    } else {
        log("[ConfigLoader] .env file parsed but no new variables set (all already in environment)");
    }
}

}  // namespace orvalen

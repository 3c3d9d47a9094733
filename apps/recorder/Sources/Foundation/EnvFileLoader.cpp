#include "EnvFileLoader.h"

#include <Foundation/EnvFileLines.h>
#include <Foundation/Log.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/Utf8.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace orvalen {

namespace {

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

    std::optional<std::u32string> text;
    if (auto bytes = readFileContents(expanded)) {  // a folder or other non-file reads as none
        text = decodeUtf8(*bytes);
    }
    if (!text) {
        log("[ConfigLoader] No .env file found at " + expanded + ", using defaults");
        return;
    }

    int setCount = 0;
    std::vector<std::string> reportedKeys;
    for (const EnvFileLine& rawLine : splitEnvFileLines(*text)) {
        const std::optional<std::string> key = envFileKey(rawLine.text);
        if (!key) {
            continue;
        }
        const std::u32string line = trimmed(rawLine.text);
        const size_t equals = line.find(U'=');
        const std::u32string rawValue = line.substr(equals + 1);
        const std::string value =
            encodeUtf8(withoutSurroundingQuotes(trimmed(stripInlineComments(rawValue))));

        if (std::getenv(key->c_str()) != nullptr) {
            continue;
        }
        if (::setenv(key->c_str(), value.c_str(), 0) != 0) {
            continue;
        }
        ++setCount;
        if (key->starts_with("ORVALEN_")) {
            reportedKeys.push_back(*key);
        }
    }

    if (setCount > 0) {
        log("[ConfigLoader] Loaded " + std::to_string(setCount) +
            " variables from .env: " + joined(reportedKeys, ", "));
    } else {
        log("[ConfigLoader] .env file parsed but no new variables set (all already in environment)");
    }
}

}  // namespace orvalen

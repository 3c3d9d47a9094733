// SupportText.cpp: see SupportText.h.
#include "SupportText.h"

#include <OrvalenFoundation/Characters.h>
#include <OrvalenFoundation/Utf8.h>
#include <OrvalenFoundation/WhiteSpace.h>

namespace orvalen::support {
namespace {

// Whether `c` may continue a file name, so that the home's path followed by it names another entry.
bool continuesAName(char c) {
    return c != '/' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '"' && c != '\'' && c != ',' &&
           c != ';' && c != ':' && c != ')' && c != ']';
}

}  // namespace

std::optional<std::string> joinedIntoOneLine(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    const std::u32string decoded = decodeUtf8(toValidUtf8(*text)).value_or(std::u32string());
    std::u32string joined;
    for (const std::u32string_view line : nonEmptyTrimmedLines(decoded)) {
        if (!joined.empty()) {
            joined += U' ';
        }
        joined += line;
    }
    if (joined.empty()) {
        return std::nullopt;
    }
    return encodeUtf8(joined);
}

std::string withHomeAsTilde(std::string_view text, const std::filesystem::path& home) {
    std::string prefix = home.lexically_normal().string();
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    if (prefix.empty() || prefix == "/") {
        return std::string(text);
    }
    std::string result;
    std::size_t start = 0;
    for (std::size_t found = text.find(prefix); found != std::string_view::npos;
         found = text.find(prefix, start)) {
        const std::size_t end = found + prefix.size();
        result.append(text.substr(start, found - start));
        const bool startsAPath = found == 0 || !continuesAName(text[found - 1]);
        if (startsAPath && (end == text.size() || !continuesAName(text[end]))) {
            result += '~';
        } else {
            result.append(prefix);
        }
        start = end;
    }
    result.append(text.substr(start));
    return result;
}

std::string summaryValue(std::string_view text, const std::filesystem::path& home, std::size_t limit) {
    const std::string oneLine = joinedIntoOneLine(withHomeAsTilde(toValidUtf8(text), home)).value_or("");
    return leadingCharacters(oneLine, limit);
}

}  // namespace orvalen::support

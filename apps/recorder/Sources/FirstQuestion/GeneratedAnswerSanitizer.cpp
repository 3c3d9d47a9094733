// GeneratedAnswerSanitizer.cpp: works on code points, so that every Unicode line break, white space
// and punctuation character counts, whatever its encoded length.
#include "GeneratedAnswerSanitizer.h"

#include <Language/ReplyText.h>
#include <OrvalenFoundation/Utf8.h>
#include <OrvalenFoundation/WhiteSpace.h>

#include <unicode/uchar.h>

#include <cstddef>
#include <set>

namespace orvalen::status {

namespace {

constexpr std::size_t kMaximumLines = 6;

bool isPunctuationOrSymbol(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// Length of the white space run at the start of `text`.
std::size_t leadingWhiteSpace(std::u32string_view text) {
    std::size_t length = 0;
    while (length < text.size() && isWhiteSpace(text[length])) {
        ++length;
    }
    return length;
}

// "- ", "* " or "• " with any white space after it, else a number followed by "." or ")" and white
// space: the list markers models put before their points. The line comes trimmed, so the line
// breaks among Unicode's white space cannot occur here.
std::u32string_view withoutListMarker(std::u32string_view line) {
    if (!line.empty() && (line[0] == U'-' || line[0] == U'*' || line[0] == U'\u2022')) {
        const std::size_t space = leadingWhiteSpace(line.substr(1));
        if (space > 0) {
            return trimWhiteSpace(line.substr(1 + space));
        }
    }
    std::size_t digits = 0;
    while (digits < line.size() && u_isdigit(static_cast<UChar32>(line[digits]))) {
        ++digits;
    }
    if (digits > 0 && digits < line.size() && (line[digits] == U'.' || line[digits] == U')')) {
        const std::size_t space = leadingWhiteSpace(line.substr(digits + 1));
        if (space > 0) {
            return trimWhiteSpace(line.substr(digits + 1 + space));
        }
    }
    return line;
}

// The words of the line in lower case, punctuation and symbols counting as blanks: two lines with
// the same key say the same thing.
std::string duplicateKey(std::u32string_view line) {
    std::u32string words;
    bool pendingBlank = false;
    for (const char32_t c : line) {
        if (isWhiteSpace(c) || isPunctuationOrSymbol(c)) {
            pendingBlank = !words.empty();
            continue;
        }
        if (pendingBlank) {
            words.push_back(U' ');
            pendingBlank = false;
        }
        words.push_back(c);
    }
    return trimWhiteSpace(language::lowercased(encodeUtf8(words)));
}

}  // namespace

SanitizationResult sanitizeGeneratedAnswer(std::string_view rawText) {
    const std::u32string text = decodeUtf8(toValidUtf8(rawText)).value_or(std::u32string());
    SanitizationResult result;
    std::set<std::u32string> seenLines;
    std::set<std::string> seenKeys;
    std::size_t kept = 0;
    for (const std::u32string_view rawLine : nonEmptyTrimmedLines(text)) {
        const std::u32string_view line = withoutListMarker(rawLine);
        if (line.empty()) {
            continue;
        }
        if (!seenLines.emplace(line).second) {
            ++result.duplicateCount;
            continue;
        }
        std::string key = duplicateKey(line);
        if (key.empty()) {
            continue;
        }
        if (!seenKeys.insert(std::move(key)).second) {
            ++result.duplicateCount;
            continue;
        }
        if (kept > 0) {
            result.text += '\n';
        }
        result.text += encodeUtf8(line);
        if (++kept == kMaximumLines) {
            break;
        }
    }
    return result;
}

}  // namespace orvalen::status

// ReplyText.cpp: trimming by Unicode space separators, case mapping through ICU, thinking blocks.
#include "ReplyText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace orvalen::language {
namespace {

bool isSpace(UChar32 c) {
    return c == U'\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

template <typename Mapping>
std::string caseMapped(std::string_view text, Mapping mapping) {
    auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    mapping(unicode);
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

}  // namespace

std::string_view trimSpaces(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isSpace(c)) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (!isSpace(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string lowercased(std::string_view text) {
    return caseMapped(text, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string uppercased(std::string_view text) {
    return caseMapped(text, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

std::string stripThinkingTags(std::string_view text) {
    static constexpr std::string_view open = "<think>";
    static constexpr std::string_view close = "</think>";
    std::string result(text);
    for (;;) {
        const auto start = result.find(open);
        const auto end = result.find(close);
        if (start == std::string::npos || end == std::string::npos || end < start) {
            return result;
        }
        result.erase(start, end + close.size() - start);
    }
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

const std::vector<std::string>& activityWords() {
    static const std::vector<std::string> words = {"debugging", "coding",  "review",   "meeting",
                                                   "research",  "reading", "terminal", "other"};
    return words;
}

bool isActivityWord(std::string_view word) {
    const auto& words = activityWords();
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace orvalen::language

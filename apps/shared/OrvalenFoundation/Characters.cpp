// Characters.cpp: ICU's character break iterator over the text as UTF-16.
#include "Characters.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace orvalen {
namespace {

// The offset (in UTF-16 units) after `count` characters, or the text's length when it has fewer.
// Without a break iterator (ICU's data missing) code points stand in for characters.
int32_t endOfCharacters(const icu::UnicodeString& text, std::size_t count, std::size_t* counted) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    *counted = 0;
    if (U_FAILURE(status) || !characters) {
        const int32_t points = text.countChar32();
        *counted = std::min<std::size_t>(count, static_cast<std::size_t>(points));
        return text.moveIndex32(0, static_cast<int32_t>(*counted));
    }
    characters->setText(text);
    int32_t end = characters->first();
    while (*counted < count) {
        const int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE) {
            break;
        }
        end = next;
        ++*counted;
    }
    return end;
}

}  // namespace

std::size_t characterCount(std::string_view text) {
    std::size_t counted = 0;
    endOfCharacters(icu::UnicodeString::fromUTF8(text), static_cast<std::size_t>(-1), &counted);
    return counted;
}

std::string leadingCharacters(std::string_view text, std::size_t count) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::size_t counted = 0;
    const int32_t end = endOfCharacters(unicode, count, &counted);
    std::string result;
    unicode.tempSubString(0, end).toUTF8String(result);
    return result;
}

}  // namespace orvalen

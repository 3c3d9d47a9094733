#include "UnicodeText.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace gliner2 {

namespace {

// A break iterator is not thread-safe and costly to create, so each thread makes one and keeps it.
icu::BreakIterator& threadCharacterIterator() {
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || created == nullptr) {
            // Only a broken ICU installation (missing break rules) gets here.
            throw std::runtime_error(std::string("ICU character break iterator unavailable: ") +
                                     u_errorName(status));
        }
        return created;
    }();
    return *iterator;
}

// In ASCII every byte is a character, except that CR LF is one.
bool isPlainAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
            return false;
        }
    }
    return true;
}

// ICU's UTF-8 macros index with 32 bits, so they only ever see the at most four bytes of one code
// point. Both return a negative code point for an invalid sequence.
constexpr std::size_t kLongestSequence = 4;

// The code point at text[offset], moving offset past it.
UChar32 nextCodePoint(std::string_view text, std::size_t& offset) {
    const auto window = static_cast<std::int32_t>(std::min(kLongestSequence, text.size() - offset));
    std::int32_t used = 0;
    UChar32 codePoint = 0;
    U8_NEXT(text.data() + offset, used, window, codePoint);
    offset += static_cast<std::size_t>(used);
    return codePoint;
}

// The code point that ends at text[end] and starts at `start` or later, moving end back to its start.
UChar32 previousCodePoint(std::string_view text, std::size_t start, std::size_t& end) {
    const std::size_t windowStart = std::max(start, end - std::min(end, kLongestSequence));
    auto position = static_cast<std::int32_t>(end - windowStart);
    UChar32 codePoint = 0;
    U8_PREV(text.data() + windowStart, 0, position, codePoint);
    end = windowStart + static_cast<std::size_t>(position);
    return codePoint;
}

bool isSpaceOrTab(UChar32 codePoint) {
    return codePoint == '\t' || u_charType(codePoint) == U_SPACE_SEPARATOR;
}

}  // namespace

std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    if (isPlainAscii(text)) {
        boundaries.reserve(text.size() + 1);
        for (std::size_t offset = 0; offset <= text.size(); ++offset) {
            boundaries.push_back(offset);
        }
        return boundaries;
    }
    UErrorCode status = U_ZERO_ERROR;
    const Utf8Text utf8Text(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    icu::BreakIterator& iterator = threadCharacterIterator();
    iterator.setText(utf8Text.get(), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU cannot read the text: ") + u_errorName(status));
    }
    // The UText indexes are byte offsets of the UTF-8 text.
    for (std::int32_t boundary = iterator.first(); boundary != icu::BreakIterator::DONE;
         boundary = iterator.next()) {
        boundaries.push_back(static_cast<std::size_t>(boundary));
    }
    // The iterator keeps a shallow clone of the UText; leave it on a text that outlives this call.
    static const icu::UnicodeString kNoText;
    iterator.setText(kNoText);
    return boundaries;
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (nextCodePoint(bytes, offset) < 0) {
            return false;
        }
    }
    return true;
}

std::string toValidUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    // ICU substitutes U+FFFD for each maximal ill-formed subsequence, as Unicode recommends.
    std::string repaired;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(repaired);
    return repaired;
}

bool isWhitespaceCharacter(std::string_view character) {
    if (character.empty()) {
        return false;
    }
    std::size_t offset = 0;
    const UChar32 first = nextCodePoint(character, offset);
    return first >= 0 && u_isUWhiteSpace(first);
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!isSpaceOrTab(nextCodePoint(text, next))) {
            break;
        }
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t previous = end;
        if (!isSpaceOrTab(previousCodePoint(text, start, previous))) {
            break;
        }
        end = previous;
    }
    return text.substr(start, end - start);
}

std::string lowerCased(std::string_view text) {
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

}  // namespace gliner2

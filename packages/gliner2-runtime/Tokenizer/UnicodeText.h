// UnicodeText.h: the few Unicode facts the tokenizer and the schema transformer share, on UTF-8
// text. Both count and index user-perceived characters (extended grapheme clusters, as ICU finds
// them), never bytes; a character boundary is given as a byte offset into the text.
// Any thread may call these: each thread keeps its own ICU break iterator.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/utext.h>

namespace gliner2 {

// Byte offsets of every character boundary of `text`, from 0 to text.size() inclusive, ascending.
// `text` must be valid UTF-8 (see toValidUtf8).
std::vector<std::size_t> characterBoundaries(std::string_view text);

// An ICU text over UTF-8 bytes, closed when dropped. Its indexes are byte offsets of the bytes,
// which must outlive it.
struct CloseUText {
    void operator()(UText* text) const { utext_close(text); }
};
using Utf8Text = std::unique_ptr<UText, CloseUText>;

bool isValidUtf8(std::string_view bytes);
// Each maximal invalid sequence becomes U+FFFD; valid text comes back unchanged.
std::string toValidUtf8(std::string_view bytes);

// True when the character starts with a code point that has the Unicode White_Space property
// (line breaks included). `character` is one whole character of valid UTF-8.
bool isWhitespaceCharacter(std::string_view character);

// `text` without the space separators (general category Zs) and tabs at either end; line breaks
// stay. Works on code points, so a space carrying a combining mark loses its space.
std::string_view trimSpacesAndTabs(std::string_view text);

// Full Unicode lower-casing in the root locale (no language's special rules); the result may be
// longer or shorter than the text. Invalid UTF-8 is read as U+FFFD.
std::string lowerCased(std::string_view text);

}  // namespace gliner2

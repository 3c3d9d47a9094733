// WhiteSpace.h: white space as Unicode defines it (the White_Space property: spaces, tabs and every
// line break, U+2028 and U+0085 included), for texts that come from the database or a model and
// are trimmed before they are shown or compared. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalen {

// White space and line breaks removed from both ends. Invalid UTF-8 is repaired with U+FFFD first,
// so the result is always valid UTF-8.
std::string trimWhiteSpace(std::string_view text);

// Whether the code point is white space or a line break (Unicode White_Space).
bool isWhiteSpace(char32_t codePoint);

// Whether the code point ends a line: line feed, vertical tab, form feed, carriage return, next
// line (U+0085), line separator (U+2028) or paragraph separator (U+2029).
bool isLineBreak(char32_t codePoint);

// The same trim over decoded code points; the result views `text`.
std::u32string_view trimWhiteSpace(std::u32string_view text);

// The pieces of `text` between line breaks, each trimmed, empty ones left out (so a carriage return
// and line feed pair, or blank lines, add nothing). The pieces view `text`.
std::vector<std::u32string_view> nonEmptyTrimmedLines(std::u32string_view text);

}  // namespace orvalen

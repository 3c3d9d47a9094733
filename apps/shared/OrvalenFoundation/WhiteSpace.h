// WhiteSpace.h: white space as Unicode defines it (the White_Space property: spaces, tabs and every
// line break, U+2028 and U+0085 included), for texts that come from the database or a model and
// are trimmed before they are shown or compared. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvalen {

// White space and line breaks removed from both ends. Invalid UTF-8 is repaired with U+FFFD first,
// so the result is always valid UTF-8.
std::string trimWhiteSpace(std::string_view text);

// Whether the code point is white space or a line break (Unicode White_Space).
bool isWhiteSpace(char32_t codePoint);

}  // namespace orvalen

// ReplyText.h: the small text steps shared by the prompt builders and the model reply parsers.
// Model replies are arbitrary bytes; these helpers never fail on them (invalid UTF-8 is left alone
// by the trimmer and repaired with U+FFFD by the case mappers).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalen::language {

// Removes the tab and every Unicode space separator (the space, the no-break space, ...) from both
// ends. Line feeds and carriage returns are not white space here.
std::string_view trimSpaces(std::string_view text);

// Unicode lower- and upper-case mappings (root locale).
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Repeatedly removes the span from the first "<think>" to the end of the first "</think>", while
// both exist and the closing tag does not start before the opening one.
std::string stripThinkingTags(std::string_view text);

// Splits at every occurrence of the separator; empty pieces are kept.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator);

// The eight activity words, in their fixed order.
const std::vector<std::string>& activityWords();
bool isActivityWord(std::string_view word);

}  // namespace orvalen::language

// FirstQuestionAnswerPresentation.h: the first answer as the question page lays it out: one
// paragraph, or a list when the answer holds several points. List markers the model wrote ("- ",
// "1. ", "2) " …) are taken off, so the page draws its own. Pure function; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalen::console {

struct FirstQuestionAnswerPresentation {
    enum class Style { paragraph, list };
    Style style = Style::paragraph;
    std::vector<std::string> lines;  // none for an empty answer

    friend bool operator==(const FirstQuestionAnswerPresentation&,
                           const FirstQuestionAnswerPresentation&) = default;
};

// Splits at every line break, trims each line, takes off one list marker: "• ", "- ", "* ", "– " or
// "— " (tried in that order), else a number followed by "." or ")" and white space. A line that is
// only a bullet marker is dropped. More than one line left: a list; else a paragraph. Invalid UTF-8 is
// repaired with U+FFFD.
FirstQuestionAnswerPresentation presentFirstQuestionAnswer(std::string_view answer);

}  // namespace orvalen::console

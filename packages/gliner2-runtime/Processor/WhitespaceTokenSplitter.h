// WhitespaceTokenSplitter.h: cuts a text into the words the model reads, each with its offsets in
// characters (grapheme clusters). One ICU pattern, tried left to right, first alternative wins:
// a web address (http://, https://, www.) up to the next whitespace; an e-mail address of ASCII
// lower-case letters, digits and "._%+-"; a handle (@ and [a-z0-9_]); a run of word characters
// joined by single "-" or "_" (state-of-the-art is one word); else one non-whitespace code point.
// A match that does not begin and end on character boundaries (one code point of an emoji
// sequence, say) is no word. No state: any thread may call it; the pattern is compiled once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gliner2 {

struct Token {
    std::string text;
    // Characters from the start of the split text (lower-cased when asked) to the word's first
    // character and to the position just behind its last.
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const Token&) const = default;
};

class WhitespaceTokenSplitter {
public:
    // With `lower`, the text is lower-cased first (full Unicode lower-casing, which may change its
    // length) and the offsets refer to the lower-cased text. Invalid UTF-8 is read as U+FFFD.
    std::vector<Token> tokenize(std::string_view text, bool lower) const;
    std::vector<std::string> tokenizeText(std::string_view text, bool lower) const;
};

std::vector<std::string> texts(const std::vector<Token>& tokens);
std::vector<std::size_t> starts(const std::vector<Token>& tokens);
std::vector<std::size_t> ends(const std::vector<Token>& tokens);

}  // namespace gliner2

// WhitespaceTokenSplitterTests.cpp: the words the model reads and their offsets in characters, with
// emoji, combining marks and lower-casing that changes the text's length.
#include <Processor/WhitespaceTokenSplitter.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gliner2::Token;
using Tokens = std::vector<Token>;

struct SplitCase {
    const char* name;
    std::string text;
    Tokens expected;
};

TEST(WhitespaceTokenSplitter, SplitsLowerCasedWordsWithCharacterOffsets) {
    const SplitCase cases[] = {
        {"empty", "", {}},
        {"a sentence",
         "Editing config in VS Code.",
         {{"editing", 0, 7},
          {"config", 8, 14},
          {"in", 15, 17},
          {"vs", 18, 20},
          {"code", 21, 25},
          {".", 25, 26}}},
        {"a trailing space", "done .", {{"done", 0, 4}, {".", 5, 6}}},
        {"an apostrophe splits", "don't", {{"don", 0, 3}, {"'", 3, 4}, {"t", 4, 5}}},
        {"symbols are single words", "X++", {{"x", 0, 1}, {"+", 1, 2}, {"+", 2, 3}}},
        {"a version number splits at the dot", "v2.0", {{"v2", 0, 2}, {".", 2, 3}, {"0", 3, 4}}},
        {"hyphens and underscores join",
         "state-of-the-art snake_case_name",
         {{"state-of-the-art", 0, 16}, {"snake_case_name", 17, 32}}},
        {"a doubled hyphen does not", "a--b", {{"a", 0, 1}, {"-", 1, 2}, {"-", 2, 3}, {"b", 3, 4}}},
        {"a handle", "ping @handle_1!", {{"ping", 0, 4}, {"@handle_1", 5, 14}, {"!", 14, 15}}},
        {"an e-mail address",
         "Mail Ana.B@Example.org now",
         {{"mail", 0, 4}, {"ana.b@example.org", 5, 22}, {"now", 23, 26}}},
        {"a web address runs to the next whitespace",
         "see https://x.io/a?b=c, www.y.org/z",
         {{"see", 0, 3}, {"https://x.io/a?b=c,", 4, 23}, {"www.y.org/z", 24, 35}}},
        {"letters with accents", "Café Zürich", {{"café", 0, 4}, {"zürich", 5, 11}}},
        {"a combining mark stays in its word and its character",
         "Cafe\u0301 ok",
         {{"cafe\u0301", 0, 4}, {"ok", 5, 7}}},
        {"an emoji of one code point is a word", "I 👍 it", {{"i", 0, 1}, {"👍", 2, 3}, {"it", 4, 6}}},
        // The pattern matches code points; an emoji of several is no whole character, so no word.
        {"an emoji with a skin tone is dropped", "👍🏽 ok", {{"ok", 2, 4}}},
        {"a ZWJ sequence is dropped", "👩\u200d💻 ok", {{"ok", 2, 4}}},
        {"CJK characters are one word", "東京タワー", {{"東京タワー", 0, 5}}},
        // İ lower-cases to i + U+0307: one character either way, so the offsets stay.
        {"lower-casing that adds a code point", "İstanbul go", {{"i\u0307stanbul", 0, 8}, {"go", 9, 11}}},
        {"invalid UTF-8 is read as U+FFFD",
         "a\xff"
         "b",
         {{"a", 0, 1}, {"\uFFFD", 1, 2}, {"b", 2, 3}}},
        {"tabs and line breaks separate; CR LF is one character",
         "a\tb\r\nc",
         {{"a", 0, 1}, {"b", 2, 3}, {"c", 4, 5}}},
    };
    const gliner2::WhitespaceTokenSplitter splitter;
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitter.tokenize(c.text, true), c.expected);
    }
}

TEST(WhitespaceTokenSplitter, KeepsTheCaseWhenNotAskedToLower) {
    const gliner2::WhitespaceTokenSplitter splitter;
    EXPECT_EQ(splitter.tokenize("VS Code", false), (Tokens{{"VS", 0, 2}, {"Code", 3, 7}}));
    EXPECT_EQ(splitter.tokenizeText("VS Code", true), (std::vector<std::string>{"vs", "code"}));
    const Tokens tokens = splitter.tokenize("a bc", false);
    EXPECT_EQ(gliner2::starts(tokens), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(gliner2::ends(tokens), (std::vector<std::size_t>{1, 4}));
}

}  // namespace

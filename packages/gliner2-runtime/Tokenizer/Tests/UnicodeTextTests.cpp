// UnicodeTextTests.cpp: character boundaries are grapheme clusters, given as byte offsets.
#include <Tokenizer/UnicodeText.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Offsets = std::vector<std::size_t>;

TEST(UnicodeText, FindsCharacterBoundaries) {
    struct BoundaryCase {
        const char* name;
        std::string text;
        Offsets expected;
    };
    const BoundaryCase cases[] = {
        {"empty", "", {0}},
        {"ASCII, byte by byte", "ab c", {0, 1, 2, 3, 4}},
        {"CR LF is one character", "a\r\nb", {0, 1, 3, 4}},
        {"two-byte letters", "é!", {0, 2, 3}},
        {"a combining mark joins its letter", "e\u0301x", {0, 3, 4}},
        {"an emoji with a skin tone", "👍🏽a", {0, 8, 9}},
        {"a ZWJ sequence", "👩\u200d💻", {0, 11}},
        {"flags pair up", "🇩🇪🇫🇷", {0, 8, 16}},
        {"the metaspace takes a leading combining mark", "\u2581\u0301a", {0, 5, 6}},
    };
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gliner2::characterBoundaries(c.text), c.expected);
    }
}

TEST(UnicodeText, TrimsSpaceSeparatorsAndTabsButNotLineBreaks) {
    EXPECT_EQ(gliner2::trimSpacesAndTabs(" \t\u00a0\u3000a b\u2003\t "), "a b");
    EXPECT_EQ(gliner2::trimSpacesAndTabs("\na\n"), "\na\n");
    EXPECT_EQ(gliner2::trimSpacesAndTabs(" \t "), "");
}

TEST(UnicodeText, RepairsInvalidUtf8) {
    EXPECT_TRUE(gliner2::isValidUtf8("é👍"));
    EXPECT_FALSE(gliner2::isValidUtf8("a\xC3"));
    EXPECT_FALSE(gliner2::isValidUtf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_EQ(gliner2::toValidUtf8("a\xC3"), "a\uFFFD");
    EXPECT_EQ(gliner2::toValidUtf8("\xF0\x9F\x91x"), "\uFFFDx");
    EXPECT_EQ(gliner2::toValidUtf8("é"), "é");
}

TEST(UnicodeText, LowerCasesAllOfUnicodeInTheRootLocale) {
    EXPECT_EQ(gliner2::lowerCased("VS Code"), "vs code");
    EXPECT_EQ(gliner2::lowerCased("ÄÖÜ Straße"), "äöü straße");
    EXPECT_EQ(gliner2::lowerCased("İ"), "i\u0307") << "one code point becomes two";
    EXPECT_EQ(gliner2::lowerCased("I"), "i") << "no Turkish dotless i in the root locale";
    EXPECT_EQ(gliner2::lowerCased("ΟΔΟΣ"), "οδος") << "the final sigma follows its context";
    EXPECT_EQ(gliner2::lowerCased("a\xff"
                                  "B"),
              "a\uFFFDb");
    EXPECT_EQ(gliner2::lowerCased(""), "");
}

TEST(UnicodeText, WhitespaceIsJudgedByTheFirstCodePoint) {
    EXPECT_TRUE(gliner2::isWhitespaceCharacter("\r\n"));
    EXPECT_TRUE(gliner2::isWhitespaceCharacter("\u3000"));
    EXPECT_TRUE(gliner2::isWhitespaceCharacter(" \u0301"));
    EXPECT_FALSE(gliner2::isWhitespaceCharacter("\u200b"));  // zero-width space is not White_Space
    EXPECT_FALSE(gliner2::isWhitespaceCharacter("a"));
}

}  // namespace

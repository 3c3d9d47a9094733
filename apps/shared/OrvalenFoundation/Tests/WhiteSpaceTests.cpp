// WhiteSpaceTests.cpp: trimming by the Unicode White_Space property, line breaks included.
#include <OrvalenFoundation/WhiteSpace.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalen {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimWhiteSpace(" \t\r\n\u2028x y\u00a0\u3000"), "x y");
    EXPECT_EQ(trimWhiteSpace("\u200bx"), "\u200bx");  // a zero-width space is not white space
    EXPECT_EQ(trimWhiteSpace("  "), "");
    EXPECT_EQ(trimWhiteSpace(" bad \xff "), "bad \uFFFD");
    EXPECT_EQ(trimWhiteSpace("\v\f\u0085\u2029x\u202f"), "x");  // vertical tab, next line, narrow space
}

TEST(WhiteSpace, SplitsAtEveryLineBreakAndDropsBlankLines) {
    struct Case {
        const char* name;
        std::u32string text;
        std::vector<std::u32string> lines;
    };
    const Case cases[] = {
        {"line feed, blank lines and padding", U" a \n\n  \nb\t", {U"a", U"b"}},
        {"carriage return and line feed pair", U"a\r\nb\rc", {U"a", U"b", U"c"}},
        {"vertical tab and form feed", U"a\vb\fc", {U"a", U"b", U"c"}},
        {"next line and separators", U"a\u0085b\u2028c\u2029d", {U"a", U"b", U"c", U"d"}},
        {"no-break space trims but does not split", U"\u00a0a b\u00a0", {U"a b"}},
        {"only breaks", U"\n\r\n\u2028", {}},
        {"empty", U"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::u32string_view> lines = nonEmptyTrimmedLines(c.text);
        EXPECT_EQ(std::vector<std::u32string>(lines.begin(), lines.end()), c.lines);
    }
    EXPECT_FALSE(isLineBreak(U'\t'));
    EXPECT_FALSE(isLineBreak(U' '));
}

}  // namespace
}  // namespace orvalen

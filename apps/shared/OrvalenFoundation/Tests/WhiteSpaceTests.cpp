// WhiteSpaceTests.cpp: trimming by the Unicode White_Space property, line breaks included.
#include <OrvalenFoundation/WhiteSpace.h>

#include <gtest/gtest.h>

namespace orvalen {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimWhiteSpace(" \t\r\n\u2028x y\u00a0\u3000"), "x y");
    EXPECT_EQ(trimWhiteSpace("\u200bx"), "\u200bx");  // a zero-width space is not white space
    EXPECT_EQ(trimWhiteSpace("  "), "");
    EXPECT_EQ(trimWhiteSpace(" bad \xff "), "bad \uFFFD");
    EXPECT_EQ(trimWhiteSpace("\v\f\u0085\u2029x\u202f"), "x");  // vertical tab, next line, narrow space
}

}  // namespace
}  // namespace orvalen

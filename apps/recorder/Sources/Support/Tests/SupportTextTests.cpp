// SupportTextTests.cpp: one-line texts, the home folder written as "~", and the diagnostics'
// safe values.
#include <Support/SupportText.h>

#include <gtest/gtest.h>

#include <string>

namespace orvalen::support {
namespace {

TEST(SupportText, WritesTheHomeFolderAsTildeOnlyWhereItIsThatFolder) {
    struct Case {
        const char* name;
        std::string home;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"a path inside", "/home/ana", "/home/ana/.orvalen/x.json", "~/.orvalen/x.json"},
        {"the folder itself, twice", "/home/ana", "from /home/ana to '/home/ana'", "from ~ to '~'"},
        {"a home given with a trailing slash", "/home/ana/", "/home/ana/bin", "~/bin"},
        {"another account that starts alike", "/home/ana", "/home/anabel/x", "/home/anabel/x"},
        {"a deeper path that ends alike", "/home/ana", "/srv/home/ana/x", "/srv/home/ana/x"},
        {"a home of / changes nothing", "/", "/etc/os-release", "/etc/os-release"},
        {"no home changes nothing", "", "/home/ana/x", "/home/ana/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withHomeAsTilde(c.text, c.home), c.expected);
    }
}

TEST(SupportText, MakesValuesOneLineAndCutsThem) {
    EXPECT_EQ(joinedIntoOneLine(std::nullopt), std::nullopt);
    EXPECT_EQ(joinedIntoOneLine(" \n\u2028 "), std::nullopt);
    EXPECT_EQ(joinedIntoOneLine(" a \n\n b\r\nc "), "a b c");
    EXPECT_EQ(summaryValue("Error in /home/ana/.orvalen\nline two", "/home/ana", 200),
              "Error in ~/.orvalen line two");
    EXPECT_EQ(summaryValue(std::string(250, 'z'), "/home/ana", 200), std::string(200, 'z'));
    EXPECT_EQ(summaryValue("", "/home/ana", 200), "");
    EXPECT_EQ(summaryValue("bad \xff byte", "/home/ana", 200), "bad \uFFFD byte");
}

}  // namespace
}  // namespace orvalen::support

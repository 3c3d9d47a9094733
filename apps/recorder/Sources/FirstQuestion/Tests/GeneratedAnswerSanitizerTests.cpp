// GeneratedAnswerSanitizerTests.cpp: the model's answer cleaned up line by line: markers, repeats
// by text and by words, the six-line cap, and text no model should send.
#include <FirstQuestion/GeneratedAnswerSanitizer.h>

#include <gtest/gtest.h>

namespace orvalen::status {
namespace {

TEST(GeneratedAnswerSanitizer, CleansTheAnswerLineByLine) {
    struct Case {
        const char* name;
        std::string raw;
        SanitizationResult expected;
    };
    const Case cases[] = {
        {"markers go; a numbered line with other capitals and a \"!\" repeats the first",
         "- Fixed the parser tests\n2. fixed the PARSER tests!\n• Reviewed the release notes",
         {"Fixed the parser tests\nReviewed the release notes", 1}},
        {"eight distinct lines keep the first six",
         "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight",
         {"one\ntwo\nthree\nfour\nfive\nsix", 0}},
        {"repeats after the sixth kept line are not counted",
         "a1\na1\na2\na3\na4\na5\na6\na6\na6",
         {"a1\na2\na3\na4\na5\na6", 1}},
        {"only markers and punctuation", "- \n* ...\n1) !!\n•\t—", {"", 0}},
        {"blank", " \n\t\u2028 ", {"", 0}},
        {"the same text twice counts once as a repeat", "Coding\n  Coding  \n\nCoding", {"Coding", 2}},
        {"punctuation-only lines twice: the second is a repeat of the text", "!!\n!!\nDone", {"Done", 1}},
        {"every Unicode line break splits", "a\rb\r\nc\vd\fe\u0085f\u2028g\u2029h", {"a\nb\nc\nd\ne\nf", 0}},
        {"a marker needs white space after it",
         "-dash\n*star\n3.5 hours of review\n1)x\n12) twelve\n7.\u00a0seven",
         {"-dash\n*star\n3.5 hours of review\n1)x\ntwelve\nseven", 0}},
        {"a marker's white space may be any Unicode space; a second marker stays",
         "-\u3000- nested\n\u2022\u202fbullet",
         {"- nested\nbullet", 0}},
        {"digits of other scripts are numbers too", "\u0663. Arabic-Indic three", {"Arabic-Indic three", 0}},
        {"symbols count as blanks in the key",
         "Edited main.cpp + tests\nedited main cpp tests",
         {"Edited main.cpp + tests", 1}},
        {"letter case beyond ASCII",
         "Überprüfte Änderungen\nÜBERPRÜFTE ÄNDERUNGEN.",
         {"Überprüfte Änderungen", 1}},
        {"invalid UTF-8 is repaired, not dropped", "- caf\xff\n", {"caf\uFFFD", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizeGeneratedAnswer(c.raw), c.expected);
    }
}

}  // namespace
}  // namespace orvalen::status

// CharactersTests.cpp: counting and cutting by grapheme cluster.
#include <OrvalenFoundation/Characters.h>

#include <gtest/gtest.h>

namespace orvalen {
namespace {

TEST(Characters, CountsAndCutsWholeGraphemeClusters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string firstTwo;
    };
    const Case cases[] = {
        {"plain letters", "abc", 3, "ab"},
        {"empty", "", 0, ""},
        {"a combining accent stays with its letter", "e\u0301te\u0301", 3, "e\u0301t"},
        {"a flag is one character", "\U0001F1E9\U0001F1EAxy", 3, "\U0001F1E9\U0001F1EAx"},
        {"a family joined by zero-width joiners is one", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", 2,
         "\U0001F468\u200D\U0001F469\u200D\U0001F467!"},
        {"a carriage return and line feed are one", "\r\nab", 3, "\r\na"},
        {"invalid bytes count as one replacement each", "a\xFF", 2, "a\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(characterCount(c.text), c.count);
        EXPECT_EQ(leadingCharacters(c.text, 2), c.firstTwo);
    }
    EXPECT_EQ(leadingCharacters("short", 60), "short");
    EXPECT_EQ(leadingCharacters("abc", 0), "");
}

}  // namespace
}  // namespace orvalen

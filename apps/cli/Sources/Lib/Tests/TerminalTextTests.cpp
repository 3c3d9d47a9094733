// TerminalTextTests.cpp: what reaches the terminal of text the tool does not control.
#include <Lib/TerminalText.h>

#include <gtest/gtest.h>

namespace orvalen::query {
namespace {

struct TerminalTextCase {
    const char* name;
    std::string text;
    std::string shown;
};

TEST(TerminalText, ControlCharactersAreShownNotSent) {
    const TerminalTextCase cases[] = {
        {"plain text, newlines and tabs pass", "a\tb\nc", "a\tb\nc"},
        {"an OSC title sequence", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"a CSI cursor move", "\x1B[2J", "\\x1B[2J"},
        {"a carriage return rewriting the line", "ok\rfake", "ok\\x0Dfake"},
        {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
        {"a C1 CSI (U+009B)",
         "\xC2\x9B"
         "2J",
         "\\u009B2J"},
        {"other two-byte letters pass", "caf\xC3\xA9 \xC2\xA0 \xC2\xA9", "caf\xC3\xA9 \xC2\xA0 \xC2\xA9"},
        {"a lone C2 at the end passes", "x\xC2", "x\xC2"},
        {"the bullet the screen draws passes", "a \u2022 b", "a \u2022 b"},
    };
    for (const TerminalTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapeControlCharacters(c.text), c.shown);
    }
}

}  // namespace
}  // namespace orvalen::query

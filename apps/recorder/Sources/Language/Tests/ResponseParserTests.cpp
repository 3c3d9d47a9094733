// ResponseParserTests.cpp: a table of model replies, from well-formed to what models get wrong.
#include <Language/ResponseParser.h>

#include <gtest/gtest.h>

namespace orvalen::language {
namespace {

using store::FrameDescription;
using Strings = std::vector<std::string>;

struct Expected {
    std::string description;
    std::string activity;
    Strings apps;
    Strings topics;
    std::optional<int> frameIndex;
};

void expectDescriptions(const std::vector<FrameDescription>& actual, const std::vector<Expected>& expected,
                        const std::string& name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].description, expected[i].description) << name << " #" << i;
        EXPECT_EQ(actual[i].activity, expected[i].activity) << name << " #" << i;
        EXPECT_EQ(actual[i].apps, expected[i].apps) << name << " #" << i;
        EXPECT_EQ(actual[i].topics, expected[i].topics) << name << " #" << i;
        EXPECT_EQ(actual[i].frameIndex, expected[i].frameIndex) << name << " #" << i;
        EXPECT_FALSE(actual[i].vlmStats.has_value()) << name;
    }
}

TEST(ResponseParser, ReplyTable) {
    struct Case {
        const char* name;
        std::string reply;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {"well-formed",
         "Frame 3: description: Editing the migration SQL | activity: Coding | apps: [DBeaver] | topics: "
         "[SQL, "
         "migrations]",
         {{"Editing the migration SQL", "coding", {"DBeaver"}, {"SQL", "migrations"}, 2}}},
        {"missing lists",
         "Frame 1: description: Reading docs | activity: debugging",
         {{"Reading docs", "debugging", {}, {}, 0}}},
        {"think block and stray lines",
         "<think>\nFrame 9: description: hidden | activity: coding\n</think>\nSure, here you go:\n\n  Frame "
         "1: "
         "description: A | activity: review | apps: [Chrome]\nframe 2: description: B | activity: coding\n- "
         "Frame 2: "
         "description: B | activity: coding\n**Frame 2:** description: B | activity: coding\n",
         {{"A", "review", {"Chrome"}, {}, 0}}},
        {"unclosed or reversed think tags leave the text",
         "</think>\nFrame 1: description: A | activity: coding\n<think>",
         {{"A", "coding", {}, {}, 0}}},
        {"frame numbers: padded, zero, words, times, duplicates",
         "Frame 05: description: a | activity: coding\nFrame 0: description: b | activity: coding\nFrame "
         "one: "
         "description: c | activity: coding\nFrame 2 (10:31): description: d | activity: coding\nFrame 1: "
         "description: e | activity: coding\nFrame 1: description: f | activity: coding\nFrame  +7 : "
         "description: g | "
         "activity: coding",
         {{"a", "coding", {}, {}, 4},
          {"b", "coding", {}, {}, -1},
          {"c", "coding", {}, {}, std::nullopt},
          {"d", "coding", {}, {}, std::nullopt},
          {"e", "coding", {}, {}, 0},
          {"f", "coding", {}, {}, 0},
          {"g", "coding", {}, {}, 6}}},
        {"out-of-range numbers have no index",
         "Frame 9223372036854775808: description: a | activity: coding\nFrame 2147483649: description: b | "
         "activity: "
         "coding\nFrame -2147483648: description: c | activity: coding\nFrame 2147483648: description: d | "
         "activity: "
         "coding",
         {{"a", "coding", {}, {}, std::nullopt},
          {"b", "coding", {}, {}, std::nullopt},
          {"c", "coding", {}, {}, std::nullopt},
          {"d", "coding", {}, {}, 2147483647}}},
        {"missing separators are skipped",
         "Frame 1: description: x, activity: coding\nFrame 2: description: x | activity:coding\nFrame 3: no "
         "description "
         "| activity: coding",
         {}},
        {"odd activities",
         "Frame 1: description: a | activity: code review\nFrame 2: description: b | activity: clicking "
         "around\nFrame 3: "
         "description: c | activity: Writing\nFrame 4: description: d | activity: OTHER\nFrame 5: "
         "description: e | "
         "activity:  Zoom call  | apps: [Zoom]\nFrame 6: description: f | activity: \u00a0Terminal\u00a0",
         {{"a", "coding", {}, {}, 0},
          {"b", "terminal", {}, {}, 1},
          {"c", "other", {}, {}, 2},
          {"d", "other", {}, {}, 3},
          {"e", "meeting", {"Zoom"}, {}, 4},
          {"f", "terminal", {}, {}, 5}}},
        {"markers inside the description",
         "Frame 1: description: Reading apps: [Slack] | activity: reading | apps: [Chrome]\nFrame 2: "
         "description: "
         "Checking activity: logs | activity: coding | apps: [X]",
         {{"Reading apps: [Slack]", "reading", {"Slack] | activity: reading | apps: [Chrome"}, {}, 0},
          {"Checking activity: logs", "coding", {"X"}, {}, 1}}},
        {"list forms",
         "Frame 1: description: a | activity: coding | apps: [] | topics: [ ]\nFrame 2: description: b | "
         "activity: "
         "coding | apps: [,] | topics: VS Code, Chrome\nFrame 3: description: c | activity: coding | apps: "
         "[VS Code, , "
         "Chrome, Chrome]",
         {{"a", "coding", {}, {}, 0},
          {"b", "coding", {}, {"VS Code", "Chrome"}, 1},
          {"c", "coding", {"VS Code", "Chrome", "Chrome"}, {}, 2}}},
        {"empty description is kept",
         "Frame 1: description:  | activity: coding",
         {{"", "coding", {}, {}, 0}}},
        {"empty reply", "", {}},
        {"no frame lines", "I cannot see any screenshots.\n", {}},
        {"invalid UTF-8 does not break the reader",
         "Frame 1: description: caf\xc3 | activity: coding | apps: [\xff\xfe]",
         {{"caf\xc3", "coding", {"\xff\xfe"}, {}, 0}}},
    };
    for (const auto& c : cases) {
        expectDescriptions(ResponseParser::parseInterleavedOutput(c.reply), c.expected, c.name);
    }
}

TEST(ResponseParser, ActivityWordsMapOntoTheEight) {
    const std::pair<const char*, const char*> cases[] = {
        {"Debugging", "debugging"}, {"debug session", "debugging"},
        {"implementing", "coding"}, {"programming", "coding"},
        {"PR review", "review"},    {"bash scripts", "terminal"},
        {"browsing", "research"},   {"searching", "research"},
        {"reading", "reading"},     {"", "other"},
    };
    for (const auto& [text, activity] : cases) {
        EXPECT_EQ(ResponseParser::normalizeActivity(text), activity) << text;
    }
}

}  // namespace
}  // namespace orvalen::language

// PromptsTests.cpp: the prompt texts against golden files, and the compaction reply parser.
#include <Language/Prompts.h>

#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvalen::language {
namespace {

using recentworktimeline::EntityCount;
using recentworktimeline::TimelineMoment;
using recentworktimeline::TimelineObservation;

std::string golden(const std::string& name) {
    const auto path =
        ::orvalen::testing::checkoutFolder() / "apps/recorder/Sources/Language/Tests/Golden" / name;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "missing golden file " << path;
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Prompts print local times; the goldens are written for UTC.
class LocalZone {
public:
    explicit LocalZone(const char* zone) : variable_("TZ", zone) { tzset(); }
    ~LocalZone() { tzset(); }

private:
    testing::ScopedEnvironmentVariable variable_;
};

Prompts::TopicBlockForGrouping block(std::string id, double from, double to, double duration,
                                     std::string activity, std::string label, std::string description,
                                     std::vector<std::string> apps) {
    return {std::move(id),
            from,
            to,
            duration,
            std::move(activity),
            std::move(label),
            std::move(description),
            std::move(apps),
            {"ignored topic"}};
}

const std::vector<Prompts::TopicBlockForGrouping> rawBlocks = {
    block("raw-a", 1718010000, 1718010060, 90, "coding", "unused", "Editing the parser",
          {"VS Code", "Terminal"}),
    block("raw-b", 1718013600, 1718013630, 59, "reading", "unused", "Reading docs", {}),
};
const std::vector<Prompts::TopicBlockForGrouping> anchors = {
    block("anchor-1", 1718006400, 1718008200, 1800, "unused", "Parser work", "Building the reply parser",
          {"VS Code"}),
};

TEST(Prompts, VlmBatchMatchesGolden) {
    EXPECT_EQ(Prompts::vlmBatch(3), golden("vlm-batch-3.txt"));
    const auto one = Prompts::vlmBatch(1);
    EXPECT_NE(one.find("Analyze these 1 screenshots"), std::string::npos);
    EXPECT_NE(one.find("Example output for 1 frame(s):\nFrame 1: description:"), std::string::npos);
    EXPECT_TRUE(one.ends_with("Now analyze all 1 frame(s):"));
}

TEST(Prompts, CompactionMatchesGoldenWithAndWithoutAnchors) {
    LocalZone utc("UTC");
    EXPECT_EQ(Prompts::compaction(rawBlocks, {}), golden("compaction-no-anchors.txt"));
    EXPECT_EQ(Prompts::compaction(rawBlocks, anchors), golden("compaction-with-anchors.txt"));
}

TEST(Prompts, TimesAreLocal) {
    LocalZone eastern("EST5");
    EXPECT_NE(Prompts::compaction(rawBlocks, {}).find("Time: 04:00 - 04:01 (1m)"), std::string::npos);
}

TEST(Prompts, RecentWorkMatchesGolden) {
    LocalZone utc("UTC");
    TimelineObservation first{"o1",         1717999210,  "Fixing the parser", {"VS Code", "Terminal"},
                              std::nullopt, std::nullopt};
    TimelineObservation second{"o2", 1717999510, "Reading mail", {}, std::nullopt, std::nullopt};
    const std::vector<TimelineMoment> moments = {
        {1717999200, 1717999500, 3, first, {{"language", "C++", 2}, {"tool", "CMake", 1}}},
        {1717999500, 1717999800, 1, second, {}},
    };
    EXPECT_EQ(Prompts::onboardingRecentWork("  What did I do?\nYesterday ", moments),
              golden("recent-work.txt"));
    EXPECT_EQ(Prompts::onboardingRecentWork("Anything?", {}), golden("recent-work-empty.txt"));
}

TEST(Prompts, CompactionReplyTable) {
    const std::set<std::string> raw = {"a", "b", "c"};
    const std::set<std::string> offeredAnchors = {"anchor-1"};
    using Strings = std::vector<std::string>;
    const auto group = [](std::string label, std::string summary, Strings ids,
                          std::optional<std::string> anchor = std::nullopt,
                          std::optional<std::string> activity = std::nullopt,
                          std::optional<Strings> apps = std::nullopt,
                          std::optional<Strings> topics = std::nullopt) {
        return Prompts::CompactionGroup{std::move(label),  std::move(summary),  std::move(ids),
                                        std::move(anchor), std::move(activity), std::move(apps),
                                        std::move(topics)};
    };
    struct Case {
        const char* name;
        const char* reply;
        std::vector<Prompts::CompactionGroup> expected;
    };
    const Case cases[] = {
        {"minimal group",
         "GROUP 1:\nlabel: Fix bug\nblockIds: [a, b, x]",
         {group("Fix bug", "Fix bug", {"a", "b"})}},
        {"every key, mixed case keys and header",
         "Intro line\n  Group 2:\nLABEL:  Parser \nActivity: Coding\napps: [VS Code, , Terminal]\ntopics: "
         "C++, "
         "parsing\nanchorId: anchor-1\nsummary: Wrote it.\nblockIds: [\"a\", 'b', c, a]",
         {group("Parser", "Wrote it.", {"a", "b", "c", "a"}, "anchor-1", "coding",
                Strings{"VS Code", "Terminal"}, Strings{"C++", "parsing"})}},
        {"rejected anchors and activity leave them absent",
         "GROUP 1:\nlabel: L\nanchorId: NONE\nblockIds: [a]\n\nGROUP 2:\nlabel: M\nanchorId: "
         "unknown\nactivity: "
         "writing\nblockIds: [b]\n\nGROUP 3:\nlabel: N\nanchorId: [anchor-1]\nblockIds: [c]",
         {group("L", "L", {"a"}), group("M", "M", {"b"}), group("N", "N", {"c"})}},
        {"empty lists become absent",
         "GROUP 1:\nlabel: L\napps: []\ntopics: [ , ]\nblockIds: [a]",
         {group("L", "L", {"a"})}},
        {"groups without label or known ids are dropped",
         "GROUP 1:\nblockIds: [a]\nGROUP 2:\nlabel: Only unknown\nblockIds: [x, y]\nGROUP 3:\nlabel: "
         "Kept\nblockIds: b",
         {group("Kept", "Kept", {"b"})}},
        {"an empty line ends a group", "GROUP 1:\nlabel: L\n\nblockIds: [a]", {}},
        {"headers need a space and a colon",
         "GROUP1:\nlabel: L\nblockIds: [a]\n**GROUP 2:**\nlabel: M\nblockIds: [a]",
         {}},
        {"thinking block is ignored",
         "<think>\nGROUP 9:\nlabel: Hidden\nblockIds: [a]\n</think>\nGROUP 1:\nlabel: Shown\nblockIds: [b]",
         {group("Shown", "Shown", {"b"})}},
        {"unclosed thinking block stays",
         "<think>\nGROUP 1:\nlabel: L\nblockIds: [c]",
         {group("L", "L", {"c"})}},
        {"later key wins",
         "GROUP 1:\nlabel: First\nlabel: Second\nactivity: review\nactivity: nonsense\nblockIds: [a]",
         {group("Second", "Second", {"a"}, std::nullopt, "review")}},
        {"no header", "label: L\nblockIds: [a]", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Prompts::parseCompactionResponse(c.reply, raw, offeredAnchors), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvalen::language

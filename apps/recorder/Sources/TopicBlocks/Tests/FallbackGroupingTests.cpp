// FallbackGroupingTests.cpp: the deterministic grouping that takes over when the model's reply
// yields no group: runs chained by shared apps, or by one activity while no block has apps, in time
// order, and the group each run becomes.
#include <TopicBlocks/FallbackGrouping.h>

#include "BlockMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace orvalen::topicblocks {
namespace {

using language::Prompts;
using testing::rawBlock;
using Ids = std::vector<std::vector<std::string>>;

Ids groupedIds(const std::vector<Prompts::CompactionGroup>& groups) {
    Ids ids;
    for (const Prompts::CompactionGroup& group : groups) {
        ids.push_back(group.blockIds);
    }
    return ids;
}

TEST(FallbackGrouping, ChainsBlocksInTimeOrderBySharedAppsOrOneActivity) {
    const struct {
        const char* name;
        std::vector<TopicBlockForGrouping> blocks;
        Ids expected;
    } cases[] = {
        {"no blocks, no groups", {}, {}},
        {"without apps, one activity is one group",
         {rawBlock("A", 0, "coding", {}), rawBlock("B", 100, "coding", {}), rawBlock("C", 200, "coding", {})},
         {{"A", "B", "C"}}},
        {"without apps, each change of activity starts a group",
         {rawBlock("A", 0, "coding", {}), rawBlock("B", 100, "reading", {}),
          rawBlock("C", 200, "coding", {})},
         {{"A"}, {"B"}, {"C"}}},
        {"a block with apps after a run without",
         {rawBlock("A", 0, "coding", {}), rawBlock("B", 100, "coding", {"Code"})},
         {{"A"}, {"B"}}},
        {"a block without apps after a run with apps, even of the same activity",
         {rawBlock("A", 0, "coding", {"Code"}), rawBlock("B", 100, "coding", {})},
         {{"A"}, {"B"}}},
        {"an app shared with any block of the run joins it, whatever the activity",
         {rawBlock("A", 0, "coding", {"Code"}), rawBlock("B", 100, "meeting", {"Code", "Slack"}),
          rawBlock("C", 200, "reading", {"Slack"})},
         {{"A", "B", "C"}}},
        {"app names that differ in letter case are not shared",
         {rawBlock("A", 0, "coding", {"Code"}), rawBlock("B", 100, "coding", {"code"})},
         {{"A"}, {"B"}}},
        {"blocks are taken by start time, not input order",
         {rawBlock("C", 200, "coding", {"Code"}), rawBlock("A", 0, "coding", {"Code"}),
          rawBlock("B", 100, "reading", {"Mail"})},
         {{"A"}, {"B"}, {"C"}}},
        {"blocks that start together keep their input order",
         {rawBlock("Y", 0, "coding", {"Code"}), rawBlock("X", 0, "coding", {"Code"})},
         {{"Y", "X"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Prompts::CompactionGroup> groups = fallbackDeterministicGrouping(c.blocks);
        EXPECT_EQ(groupedIds(groups), c.expected);
        std::map<std::string, int> seen;
        for (const Prompts::CompactionGroup& group : groups) {
            EXPECT_EQ(group.anchorId, std::nullopt);
            for (const std::string& id : group.blockIds) {
                ++seen[id];
            }
        }
        EXPECT_EQ(seen.size(), c.blocks.size());
        EXPECT_TRUE(
            std::all_of(seen.begin(), seen.end(), [](const auto& entry) { return entry.second == 1; }));
    }
}

TEST(FallbackGrouping, AGroupTakesItsTextsFromItsFirstBlockAndTalliesTheRest) {
    const std::vector<TopicBlockForGrouping> blocks = {
        rawBlock("B", 100, "reading", {"Zed", "code"}, "Later label", "Later description", {"Rust"}),
        rawBlock("A", 0, "coding", {"Zed"}, "", "", {"C++", "Rust"}),
        rawBlock("C", 200, "reading",
                 {"\xc3\x89"
                  "crit",
                  "code"},
                 "Third", "Third", {}),  // "Écrit"
    };
    const std::vector<Prompts::CompactionGroup> groups = fallbackDeterministicGrouping(blocks);
    ASSERT_EQ(groups.size(), 1u);
    const Prompts::CompactionGroup& group = groups[0];
    EXPECT_EQ(group.label, "Grouped Activity");
    EXPECT_EQ(group.summary, "Continuously recorded activity.");
    EXPECT_EQ(group.blockIds, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(group.activity, "reading");
    // Unicode code-point order: upper case, then lower case, then beyond ASCII.
    EXPECT_EQ(group.apps, (std::vector<std::string>{"Zed", "code",
                                                    "\xc3\x89"
                                                    "crit"}));
    EXPECT_EQ(group.topics, (std::vector<std::string>{"C++", "Rust"}));

    const std::optional<Prompts::CompactionGroup> labelled =
        createFallbackGroup({rawBlock("Q", 0, "coding", {}, "Fix parser", "Fixed the parser", {})});
    ASSERT_TRUE(labelled);
    EXPECT_EQ(labelled->label, "Fix parser");
    EXPECT_EQ(labelled->summary, "Fixed the parser");
    EXPECT_EQ(labelled->apps, std::vector<std::string>{});
    EXPECT_EQ(labelled->topics, std::vector<std::string>{});
    EXPECT_EQ(createFallbackGroup({}), std::nullopt);
}

TEST(FallbackGrouping, ATieOfActivitiesGoesToTheFirstOfTheRun) {
    const std::optional<Prompts::CompactionGroup> group =
        createFallbackGroup({rawBlock("A", 0, "debugging", {"Code"}), rawBlock("B", 1, "coding", {"Code"}),
                             rawBlock("C", 2, "coding", {"Code"}), rawBlock("D", 3, "debugging", {"Code"})});
    ASSERT_TRUE(group);
    EXPECT_EQ(group->activity, "debugging");
}

}  // namespace
}  // namespace orvalen::topicblocks

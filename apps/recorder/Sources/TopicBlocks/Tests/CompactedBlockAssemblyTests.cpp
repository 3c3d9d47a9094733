// CompactedBlockAssemblyTests.cpp: the row a group becomes: a new compacted block or an anchor
// with the group folded in, with its span, counts, effort, texts and classification JSON.
#include <TopicBlocks/CompactedBlockAssembly.h>

#include "BlockMaker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvalen::topicblocks {
namespace {

using language::Prompts;
using testing::rawBlock;
using Names = std::vector<std::string>;

Prompts::CompactionGroup group(std::optional<std::string> activity, std::optional<Names> apps,
                               std::optional<Names> topics = std::nullopt) {
    Prompts::CompactionGroup group;
    group.label = "Parser work";
    group.summary = "Fixed the reply parser.";
    group.activity = std::move(activity);
    group.apps = std::move(apps);
    group.topics = std::move(topics);
    return group;
}

// A 300 s raw block whose stored effort is 120 s.
TopicBlockForGrouping raw(std::string id, double fromTs, std::string activity, Names apps) {
    TopicBlockForGrouping block = rawBlock(std::move(id), fromTs, std::move(activity), std::move(apps));
    block.toTs = fromTs + 300;
    block.duration = 300;
    block.effortSeconds = 120;
    block.observationCount = 4;
    return block;
}

TEST(CompactedBlockAssembly, ANewBlockOfOneRawBlockTakesItsSpanCountAndDurationAsEffort) {
    const TopicBlockInsert block = assembleNewCompactedBlock("tb-1", {raw("R1", 1000, "coding", {"Code"})},
                                                             group(std::nullopt, std::nullopt));
    EXPECT_EQ(block, (TopicBlockInsert{.id = "tb-1",
                                       .recordingId = "__recorder__",
                                       .contextIds = "[]",
                                       .classification = block.classification,
                                       .duration = 300,
                                       .fromTs = 1000,
                                       .toTs = 1300,
                                       .observationCount = 4,
                                       .effortSeconds = 300}));
    const nlohmann::json classification = nlohmann::json::parse(block.classification);
    EXPECT_EQ(classification, nlohmann::json({{"activity_type", "coding"},
                                              {"key_description", "Fixed the reply parser."},
                                              {"start_time", 1000.0},
                                              {"end_time", 1300.0},
                                              {"duration", 300.0},
                                              {"effort_seconds", 300.0},
                                              {"apps", {"Code"}},
                                              {"topics", nlohmann::json::array()},
                                              {"transcript_count", 0},
                                              {"has_transcript", false},
                                              {"combined_transcript", ""},
                                              {"label", "Parser work"}}));
    EXPECT_EQ(block.classification.find('\n'), std::string::npos);  // compact text
}

TEST(CompactedBlockAssembly, AMergeWidensTheAnchorAndAddsStoredEfforts) {
    TopicBlockForGrouping anchor =
        rawBlock("tb-anchor", 500, "reading", {"Mail", "Code"}, "Old", "Old text", {"Email"});
    anchor.toTs = 900;
    anchor.duration = 400;
    anchor.effortSeconds = 200;
    anchor.observationCount = 10;
    const std::vector<TopicBlockForGrouping> absorbed = {raw("R1", 1000, "coding", {"Code", "Zed"}),
                                                         raw("R0", 100, "coding", {})};

    const TopicBlockInsert block = assembleMergedAnchor(anchor, absorbed, group(std::nullopt, Names{}));
    EXPECT_EQ(block.id, "tb-anchor");
    EXPECT_EQ(block.fromTs, 100);
    EXPECT_EQ(block.toTs, 1300);
    EXPECT_EQ(block.duration, 1200);
    EXPECT_EQ(block.observationCount, 18);
    EXPECT_EQ(block.effortSeconds, 440);  // 200 + 120 + 120, not the raw blocks' 300 s durations
    const nlohmann::json classification = nlohmann::json::parse(block.classification);
    EXPECT_EQ(classification.at("activity_type"), "coding");  // two raw blocks outnumber the anchor
    EXPECT_EQ(classification.at("apps"), nlohmann::json({"Code", "Mail", "Zed"}));
    EXPECT_EQ(classification.at("topics"), nlohmann::json({"Email"}));
    EXPECT_EQ(classification.at("label"), "Parser work");
    EXPECT_EQ(classification.at("key_description"), "Fixed the reply parser.");
    EXPECT_EQ(groupingViewOf(block).label, "Parser work");
}

TEST(CompactedBlockAssembly, TheGroupsOwnActivityAppsAndTopicsWinAsGiven) {
    TopicBlockForGrouping anchor = rawBlock("tb-anchor", 0, "reading", {"Mail"});
    const TopicBlockInsert block =
        assembleMergedAnchor(anchor, {raw("R1", 100, "coding", {"Code"})},
                             group("debugging", Names{"Zed", "Code"}, Names{"Parser"}));
    const nlohmann::json classification = nlohmann::json::parse(block.classification);
    EXPECT_EQ(classification.at("activity_type"), "debugging");
    EXPECT_EQ(classification.at("apps"), nlohmann::json({"Zed", "Code"}));  // the group's order, no "Mail"
    EXPECT_EQ(classification.at("topics"), nlohmann::json({"Parser"}));
}

TEST(CompactedBlockAssembly, AClassificationThatCannotBeWrittenIsAnEmptyObject) {
    Prompts::CompactionGroup broken = group(std::nullopt, std::nullopt);
    broken.label = "bad \xff label";
    const TopicBlockInsert block = assembleNewCompactedBlock("tb-1", {raw("R1", 0, "coding", {})}, broken);
    EXPECT_EQ(block.classification, "{}");
    EXPECT_EQ(block.duration, 300);
}

}  // namespace
}  // namespace orvalen::topicblocks

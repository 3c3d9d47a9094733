// FallbackGrouping.cpp: see FallbackGrouping.h.
#include "FallbackGrouping.h"

#include "BlockTallies.h"

#include <algorithm>
#include <set>
#include <string>

namespace orvalen::topicblocks {

namespace {

using language::Prompts;

bool sharesAny(const std::set<std::string>& left, const std::set<std::string>& right) {
    return std::any_of(right.begin(), right.end(),
                       [&left](const std::string& app) { return left.contains(app); });
}

}  // namespace

std::vector<Prompts::CompactionGroup> fallbackDeterministicGrouping(
    const std::vector<TopicBlockForGrouping>& rawBlocks) {
    std::vector<TopicBlockForGrouping> sorted = rawBlocks;
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const TopicBlockForGrouping& a, const TopicBlockForGrouping& b) { return a.fromTs < b.fromTs; });

    std::vector<Prompts::CompactionGroup> groups;
    std::vector<TopicBlockForGrouping> run;
    std::set<std::string> runApps;  // grows with each block that joins
    const auto closeRun = [&] {
        if (std::optional<Prompts::CompactionGroup> group = createFallbackGroup(run)) {
            groups.push_back(std::move(*group));
        }
        run.clear();
        runApps.clear();
    };
    for (const TopicBlockForGrouping& block : sorted) {
        const std::set<std::string> blockApps(block.apps.begin(), block.apps.end());
        const bool joins = !run.empty() && (runApps.empty() ? blockApps.empty() && block.activityType ==
                                                                                       run.back().activityType
                                                            : sharesAny(runApps, blockApps));
        if (!joins) {
            closeRun();
        }
        run.push_back(block);
        runApps.insert(blockApps.begin(), blockApps.end());
    }
    closeRun();
    return groups;
}

std::optional<Prompts::CompactionGroup> createFallbackGroup(
    const std::vector<TopicBlockForGrouping>& blocks) {
    if (blocks.empty()) {
        return std::nullopt;
    }
    const TopicBlockForGrouping& first = blocks.front();
    Prompts::CompactionGroup group;
    group.label = first.label.empty() ? "Grouped Activity" : first.label;
    group.summary = first.keyDescription.empty() ? "Continuously recorded activity." : first.keyDescription;
    for (const TopicBlockForGrouping& block : blocks) {
        group.blockIds.push_back(block.id);
    }
    group.activity = mostFrequentActivityType(blocks);
    group.apps = sortedUnionOfApps(blocks);
    group.topics = sortedUnionOfTopics(blocks);
    return group;
}

}  // namespace orvalen::topicblocks

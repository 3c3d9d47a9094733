// Prompts.h: the texts the recorder sends to its language models, and the parser of the compaction
// reply. Pure functions of their arguments, apart from the local time zone used to print times;
// they never fail. Every prompt begins with the line "/no_think".
#pragma once

#include <RecentWorkTimeline/TimelineTypes.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::language {

struct Prompts {
    // The view of one topic block that the compaction prompt needs.
    struct TopicBlockForGrouping {
        std::string id;
        double fromTs = 0;    // seconds since 1970-01-01 UTC
        double toTs = 0;      // seconds since 1970-01-01 UTC
        double duration = 0;  // seconds, printed in whole minutes
        std::string activityType;
        std::string label;
        std::string keyDescription;
        std::vector<std::string> apps;
        std::vector<std::string> topics;  // not printed
    };

    // One group read from a compaction reply.
    struct CompactionGroup {
        std::string label;                  // never empty
        std::string summary;                // never empty: the label when the reply gave none
        std::vector<std::string> blockIds;  // offered raw ids only, in reply order, repeats kept
        std::optional<std::string> anchorId;
        std::optional<std::string> activity;  // one of the eight activity words
        std::optional<std::vector<std::string>> apps;
        std::optional<std::vector<std::string>> topics;

        friend bool operator==(const CompactionGroup&, const CompactionGroup&) = default;
    };

    // The instruction sent after the frame images of an analysis request.
    static std::string vlmBatch(long long frameCount);

    // Asks a language model to group raw topic blocks into work threads, joining existing ones.
    static std::string compaction(const std::vector<TopicBlockForGrouping>& rawBlocks,
                                  const std::vector<TopicBlockForGrouping>& anchors);

    static std::vector<CompactionGroup> parseCompactionResponse(std::string_view reply,
                                                                const std::set<std::string>& rawBlockIds,
                                                                const std::set<std::string>& anchorIds);

    // Asks for a short evidence-only answer to the user's first question from recent work.
    static std::string onboardingRecentWork(const std::string& question,
                                            const std::vector<recentworktimeline::TimelineMoment>& moments);
};

}  // namespace orvalen::language

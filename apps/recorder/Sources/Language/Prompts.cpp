// Prompts.cpp: the prompt texts, kept byte for byte as the models were tuned on them.
#include "Prompts.h"

#include "ReplyText.h"

#include <OrvalenFoundation/JoinedText.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <sstream>

namespace orvalen::language {
namespace {

// Local time of an instant given in seconds since 1970, in strftime's form.
std::string localTime(double seconds, const char* format) {
    // Times outside what the calendar functions take print as the epoch rather than overflow.
    const double floored = std::floor(seconds);
    const auto whole =
        std::isfinite(floored) && std::fabs(floored) < 1e15 ? static_cast<std::time_t>(floored) : 0;
    std::tm parts{};
    localtime_r(&whole, &parts);
    char buffer[64];
    const auto length = std::strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, length);
}

// Whole minutes of a duration, truncated toward zero. A duration that is not finite or does not
// fit prints 0 minutes; the topic-block store never produces one.
long long wholeMinutes(double seconds) {
    const double minutes = std::trunc(seconds / 60);
    if (!std::isfinite(minutes) || std::fabs(minutes) >= 9.2e18) {
        return 0;
    }
    return static_cast<long long>(minutes);
}

void appendBlock(std::string& out, const char* heading, size_t number,
                 const Prompts::TopicBlockForGrouping& block, bool isAnchor) {
    out += heading + std::to_string(number) + ":\n";
    out += "Time: " + localTime(block.fromTs, "%H:%M") + " - " + localTime(block.toTs, "%H:%M") + " (" +
           std::to_string(wholeMinutes(block.duration)) + "m)\n";
    out += isAnchor ? "Label: " + block.label + "\n" : "Activity: " + block.activityType + "\n";
    out += "Description: " + block.keyDescription + "\n";
    out += "Apps: " + joinedText(block.apps, ", ") + "\n";
    out += "ID: " + block.id + "\n";
}

// Strips "[" and "]" from both ends, as many as there are.
std::string_view stripBrackets(std::string_view text) {
    while (!text.empty() && (text.front() == '[' || text.front() == ']')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == '[' || text.back() == ']')) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string> parseItems(std::string_view value) {
    std::vector<std::string> items;
    for (auto item : splitKeepingEmpty(stripBrackets(value), ',')) {
        item = trimSpaces(item);
        if (!item.empty()) {
            items.emplace_back(item);
        }
    }
    return items;
}

std::vector<std::string> parseBlockIds(std::string_view value, const std::set<std::string>& rawBlockIds) {
    std::vector<std::string> ids;
    for (auto item : splitKeepingEmpty(stripBrackets(value), ',')) {
        const auto isQuoteOrSpace = [](char c) { return c == ' ' || c == '"' || c == '\''; };
        while (!item.empty() && isQuoteOrSpace(item.front())) {
            item.remove_prefix(1);
        }
        while (!item.empty() && isQuoteOrSpace(item.back())) {
            item.remove_suffix(1);
        }
        std::string id(item);
        if (rawBlockIds.contains(id)) {
            ids.push_back(std::move(id));
        }
    }
    return ids;
}

bool isGroupHeader(std::string_view trimmed) {
    return uppercased(trimmed).starts_with("GROUP ") && trimmed.ends_with(":");
}

// Applies one line of a group to the group; lines without a known key change nothing.
void applyGroupLine(Prompts::CompactionGroup& group, std::string_view trimmed,
                    const std::set<std::string>& rawBlockIds, const std::set<std::string>& anchorIds) {
    const std::string lower = lowercased(trimmed);
    // Every key is ASCII, so a lower-cased line that starts with a key starts with as many bytes of it.
    const auto valueAfter = [&](std::string_view key) {
        return trimSpaces(trimmed.substr(std::min(key.size(), trimmed.size())));
    };
    if (lower.starts_with("label:")) {
        group.label = valueAfter("label:");
    } else if (lower.starts_with("anchorid:")) {
        const std::string value(valueAfter("anchorid:"));
        if (lowercased(value) != "none" && anchorIds.contains(value)) {
            group.anchorId = value;
        }
    } else if (lower.starts_with("activity:")) {
        const std::string value = lowercased(valueAfter("activity:"));
        if (isActivityWord(value)) {
            group.activity = value;
        }
    } else if (lower.starts_with("apps:")) {
        group.apps = parseItems(valueAfter("apps:"));
    } else if (lower.starts_with("topics:")) {
        group.topics = parseItems(valueAfter("topics:"));
    } else if (lower.starts_with("summary:")) {
        group.summary = valueAfter("summary:");
    } else if (lower.starts_with("blockids:")) {
        group.blockIds = parseBlockIds(valueAfter("blockids:"), rawBlockIds);
    }
}

void finishGroup(Prompts::CompactionGroup& group, std::vector<Prompts::CompactionGroup>& groups) {
    if (group.label.empty() || group.blockIds.empty()) {
        return;
    }
    if (group.summary.empty()) {
        group.summary = group.label;
    }
    if (group.apps && group.apps->empty()) {
        group.apps.reset();
    }
    if (group.topics && group.topics->empty()) {
        group.topics.reset();
    }
    groups.push_back(std::move(group));
}

}  // namespace

std::string Prompts::vlmBatch(long long frameCount) {
    const std::string n = std::to_string(frameCount);
    return "/no_think\n"
           "Analyze these " +
           n +
           " screenshots from a screen recording.\n"
           "For each frame, output ONE line in this EXACT format:\n"
           "Frame 1: description: [what user is doing + context/intent] | activity: [one word] | apps: "
           "[list] | "
           "topics: [list]\n"
           "Activity MUST be one of: debugging coding review meeting research reading terminal other\n"
           "Good descriptions capture WHAT the user is doing, WHAT they're working on, and WHY:\n"
           "- \"Fixing TypeScript type error in the fetch handler after a failed API integration test\"\n"
           "- \"Reading Qwen3-VL documentation to understand multimodal token format for the VLM adapter\"\n"
           "- \"Searching Stack Overflow for React useEffect cleanup patterns to fix a memory leak\"\n"
           "- \"Reviewing PR #142 which adds batch processing to the MLX inference pipeline\"\n"
           "- \"Running database migrations in terminal to add the new observations table schema\"\n"
           "Example output for " +
           n +
           " frame(s):\n"
           "Frame 1: description: Fixing TypeScript type error in the fetch handler | activity: debugging | "
           "apps: "
           "[VS Code, Chrome] | topics: [TypeScript, API]\n"
           "Now analyze all " +
           n + " frame(s):";
}

std::string Prompts::compaction(const std::vector<TopicBlockForGrouping>& rawBlocks,
                                const std::vector<TopicBlockForGrouping>& anchors) {
    const std::string count = std::to_string(rawBlocks.size());
    std::string out = "/no_think\nYou are compacting work activity segments into coherent groups.\n\n";
    if (!anchors.empty()) {
        out += "EXISTING COMPACTED GROUPS (assign raw blocks to these if they match):\n";
        for (size_t k = 0; k < anchors.size(); ++k) {
            appendBlock(out, "ANCHOR ", k + 1, anchors[k], true);
        }
        out += "\n";
    }
    out += "RAW BLOCKS TO GROUP:\n";
    for (size_t k = 0; k < rawBlocks.size(); ++k) {
        appendBlock(out, "BLOCK ", k + 1, rawBlocks[k], false);
    }
    out += "\n";
    out += "TASK: Group the " + count + " raw blocks into 1-5 coherent work threads. For each group:\n";
    out += "1. Assign a short descriptive label\n";
    out +=
        "2. Pick the single best activity type from: debugging coding review meeting research reading "
        "terminal other\n";
    out +=
        "3. List the normalized application names (merge obvious variants like \"Orvlen\"\u2192\"Orvalen\", "
        "\"vs "
        "code\"\u2192\"VS Code\"; max 10 apps)\n";
    out += "4. List the 3-5 most relevant topics (curate from the raw data, don't just concatenate)\n";
    out += "5. Write a 1-3 sentence summary of what was accomplished (synthesize, don't concatenate)\n";
    out += "6. List the raw block IDs that belong to this group\n";
    out += "\n";
    if (!anchors.empty()) {
        out += "ANCHOR ASSIGNMENT RULES:\n";
        out +=
            "- If a raw block clearly belongs to an existing anchor's work thread, assign it using: "
            "anchorId: "
            "<anchor-UUID>\n";
        out +=
            "- If raw blocks form a NEW work thread not matching any anchor, create a new group with "
            "anchorId: "
            "none\n";
        out += "- Anchors can absorb raw blocks from different time windows as long as the work is related\n";
        out += "\n";
    } else {
        out += "\n";
    }
    out += "GROUPING RULES:\n";
    out += "- Group segments that belong to the same work thread, even if not consecutive in time\n";
    out += "- Prefer fewer, larger groups over many small ones\n";
    out +=
        "- Personal activities (WhatsApp, Instagram, social media) should be grouped into a \"Personal\" "
        "group\n";
    out += "- Include ALL " + count + " raw block IDs across all groups\n";
    out += "\n";
    out += "For each group, output ONE block in this EXACT format:\n";
    out += "GROUP 1:\n";
    out += "label: [Short descriptive name]\n";
    out += "activity: [one of: debugging coding review meeting research reading terminal other]\n";
    out += "apps: [App1, App2, App3]\n";
    out += "topics: [Topic1, Topic2, Topic3]\n";
    out += "anchorId: [anchor-UUID or \"none\"]\n";
    out += "summary: [1-3 sentence synthesis of what was done]\n";
    out += "blockIds: [id1, id2, id3]\n";
    out += "\n";
    out += "Output ONLY the groups \u2014 no explanation, no preamble.";
    return out;
}

std::vector<Prompts::CompactionGroup> Prompts::parseCompactionResponse(
    std::string_view reply, const std::set<std::string>& rawBlockIds,
    const std::set<std::string>& anchorIds) {
    const std::string text = stripThinkingTags(reply);
    const auto lines = splitKeepingEmpty(text, '\n');
    std::vector<CompactionGroup> groups;
    size_t i = 0;
    while (i < lines.size()) {
        if (!isGroupHeader(trimSpaces(lines[i]))) {
            ++i;
            continue;
        }
        CompactionGroup group;
        ++i;
        while (i < lines.size()) {
            const auto trimmed = trimSpaces(lines[i]);
            if (trimmed.empty()) {
                ++i;
                break;
            }
            if (isGroupHeader(trimmed)) {
                break;
            }
            applyGroupLine(group, trimmed, rawBlockIds, anchorIds);
            ++i;
        }
        finishGroup(group, groups);
    }
    return groups;
}

std::string Prompts::onboardingRecentWork(const std::string& question,
                                          const std::vector<recentworktimeline::TimelineMoment>& moments) {
    std::string out =
        "/no_think\n"
        "Answer using ONLY the evidence below.\n"
        "Write exactly 2-3 short lines, max 12 words each.\n"
        "Use the prefix \"- \" for every line, one bullet per line.\n"
        "No line may repeat or paraphrase another.\n"
        "Skip non-work activity (social media, CV, personal browsing, video calls).\n"
        "Evidence-only. No assumptions, no inferred intent, no durations.\n"
        "If evidence is repetitive, say \"- Repetitive activity detected\" once and stop.\n"
        "No citations.\n"
        "\n"
        "User question:\n";
    out += question;
    out += "\n\nBucketed representative moments:\n";
    for (size_t k = 0; k < moments.size(); ++k) {
        const auto& moment = moments[k];
        out += std::to_string(k + 1) + ". " + localTime(moment.bucketStart, "%Y-%m-%d %H:%M:%S") + " - " +
               localTime(moment.bucketEnd, "%Y-%m-%d %H:%M:%S") +
               " | observations: " + std::to_string(moment.observationCount) +
               " | representative: " + moment.representative.vlmDescription;
        if (!moment.representative.apps.empty()) {
            out += " | apps: [" + joinedText(moment.representative.apps, ", ") + "]";
        }
        if (!moment.topEntities.empty()) {
            out += " | top entities: [";
            for (size_t e = 0; e < moment.topEntities.size(); ++e) {
                const auto& entity = moment.topEntities[e];
                out += (e > 0 ? ", " : "") + entity.kind + ":" + entity.value + " (" +
                       std::to_string(entity.count) + ")";
            }
            out += "]";
        }
        if (k + 1 < moments.size()) {
            out += "\n";
        }
    }
    return out;
}

}  // namespace orvalen::language

// ResponseParser.cpp: the frame-line reader and its activity table.
#include "ResponseParser.h"

#include "ReplyText.h"

#include <OrvalenFoundation/EnvironmentValue.h>

#include <array>
#include <limits>
#include <utility>

namespace orvalen::language {
namespace {

// Searched in order; the first fragment found anywhere in the text decides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> activityTable = {{
    {"debugging", "debugging"},
    {"debug", "debugging"},
    {"coding", "coding"},
    {"code", "coding"},
    {"implement", "coding"},
    {"programm", "coding"},
    {"review", "review"},
    {"meeting", "meeting"},
    {"zoom", "meeting"},
    {"call", "meeting"},
    {"research", "research"},
    {"browsing", "research"},
    {"searching", "research"},
    {"reading", "reading"},
    {"terminal", "terminal"},
    {"cli", "terminal"},
    {"bash", "terminal"},
}};

// The text after the first occurrence of the marker, or nullopt.
std::optional<std::string_view> after(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(at + marker.size());
}

std::string_view cutAt(std::string_view text, std::string_view separator) {
    return text.substr(0, text.find(separator));
}

// The zero-based frame index of a line that starts with "Frame ": the number before the first ":"
// minus one; nullopt when it is not a decimal integer or the index does not fit.
std::optional<int> frameIndex(std::string_view trimmedLine) {
    const auto rest = trimmedLine.substr(6);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto number = parseInteger(trimSpaces(rest.substr(0, colon)));
    if (!number || *number <= std::numeric_limits<int>::min() ||
        *number - 1 > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*number - 1);
}

}  // namespace

std::vector<store::FrameDescription> ResponseParser::parseInterleavedOutput(std::string_view reply) {
    const std::string text = stripThinkingTags(reply);
    std::vector<store::FrameDescription> result;
    for (const auto line : splitKeepingEmpty(text, '\n')) {
        const auto trimmed = trimSpaces(line);
        if (!trimmed.starts_with("Frame ")) {
            continue;
        }
        auto description = parseSingleFrame(trimmed);
        if (!description) {
            continue;
        }
        description->frameIndex = frameIndex(trimmed);
        result.push_back(std::move(*description));
    }
    return result;
}

std::string ResponseParser::stripThinkingTags(std::string_view text) {
    return language::stripThinkingTags(text);
}

std::optional<store::FrameDescription> ResponseParser::parseSingleFrame(std::string_view line) {
    const auto rest = after(line, "description: ");
    if (!rest) {
        return std::nullopt;
    }
    const auto activityBar = rest->find(" | activity");
    if (activityBar == std::string_view::npos) {
        return std::nullopt;
    }
    const auto activity = after(*rest, "activity: ");
    if (!activity) {
        return std::nullopt;
    }
    store::FrameDescription description;
    description.description = trimSpaces(rest->substr(0, activityBar));
    description.activity = normalizeActivity(trimSpaces(cutAt(*activity, " | apps")));
    if (const auto apps = after(*rest, "apps: ")) {
        description.apps = parseList(trimSpaces(cutAt(*apps, " | topics")));
    }
    if (const auto topics = after(*rest, "topics: ")) {
        description.topics = parseList(trimSpaces(*topics));
    }
    return description;
}

std::string ResponseParser::normalizeActivity(std::string_view text) {
    const std::string lower(trimSpaces(lowercased(text)));
    if (isActivityWord(lower)) {
        return lower;
    }
    for (const auto& [fragment, activity] : activityTable) {
        if (lower.find(fragment) != std::string::npos) {
            return std::string(activity);
        }
    }
    return "other";
}

std::vector<std::string> ResponseParser::parseList(std::string_view text) {
    const auto isEdge = [](char c) { return c == '[' || c == ']' || c == ' '; };
    while (!text.empty() && isEdge(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isEdge(text.back())) {
        text.remove_suffix(1);
    }
    std::vector<std::string> items;
    if (text.empty()) {
        return items;
    }
    for (auto item : splitKeepingEmpty(text, ',')) {
        item = trimSpaces(item);
        if (!item.empty()) {
            items.emplace_back(item);
        }
    }
    return items;
}

}  // namespace orvalen::language

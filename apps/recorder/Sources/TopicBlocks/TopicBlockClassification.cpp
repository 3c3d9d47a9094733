// TopicBlockClassification.cpp: see TopicBlockClassification.h.
#include "TopicBlockClassification.h"

#include <nlohmann/json.hpp>

namespace orvalen::topicblocks {

namespace {

void readString(const nlohmann::json& object, const char* key, std::string& into) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string()) {
        into = found->get<std::string>();
    }
}

// An array that holds anything but strings counts as another type: the list stays empty.
void readStringArray(const nlohmann::json& object, const char* key, std::vector<std::string>& into) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) {
        return;
    }
    std::vector<std::string> values;
    for (const nlohmann::json& element : *found) {
        if (!element.is_string()) {
            return;
        }
        values.push_back(element.get<std::string>());
    }
    into = std::move(values);
}

}  // namespace

ClassificationSummary readClassification(std::string_view text) {
    ClassificationSummary summary;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) {
        return summary;  // not JSON (parse gives a discarded value) or not an object
    }
    readString(parsed, "activity_type", summary.activityType);
    readString(parsed, "label", summary.label);
    readString(parsed, "key_description", summary.keyDescription);
    readStringArray(parsed, "apps", summary.apps);
    readStringArray(parsed, "topics", summary.topics);
    return summary;
}

std::string writeCompactedClassification(const CompactedClassification& classification) {
    const nlohmann::json object = {
        {"activity_type", classification.activityType},
        {"key_description", classification.summary},
        {"start_time", classification.startTime},
        {"end_time", classification.endTime},
        {"duration", classification.endTime - classification.startTime},
        {"effort_seconds", classification.effortSeconds},
        {"apps", classification.apps},
        {"topics", classification.topics},
        {"transcript_count", 0},
        {"has_transcript", false},
        {"combined_transcript", ""},
        {"label", classification.label},
    };
    try {
        return object.dump();
    } catch (const nlohmann::json::exception&) {
        return "{}";  // a text that is not valid UTF-8
    }
}

}  // namespace orvalen::topicblocks

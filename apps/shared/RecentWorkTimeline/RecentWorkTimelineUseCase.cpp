#include "RecentWorkTimelineUseCase.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace orvalen::recentworktimeline {

namespace {

using EntityKey = std::pair<std::string, std::string>;  // kind, value: exact, case-sensitive

struct EntityKeyHash {
    size_t operator()(const EntityKey& key) const {
        return std::hash<std::string>()(key.first) * 31 + std::hash<std::string>()(key.second);
    }
};

// Canonically equivalent descriptions count as the same text: compare their NFC forms.
std::string canonical(const std::string& text) {
    // ASCII text is its own normal form; most descriptions are ASCII.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return text;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return text;
    }
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) {
        return text;
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    std::string result;
    normalized.toUTF8String(result);
    return U_SUCCESS(status) ? result : text;
}

// Reads an entity list as it streams by instead of building a document: the timeline decodes up
// to 5000 lists per command. Only an array of objects counts; an object gives a pair when its last
// "kind" and its last "value" member are texts.
class EntityListReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<EntityKey> pairs;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& text) override {
        if (depth_ == kMemberDepth) {
            if (key_ == Key::kind) {
                kind_ = text;
            } else if (key_ == Key::value) {
                value_ = text;
            }
            return true;
        }
        return scalar();
    }
    bool start_object(std::size_t) override {
        if (depth_ == kElementDepth) {
            kind_.reset();
            value_.reset();
        } else if (!enterValue()) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == kMemberDepth) {
            key_ = name == "kind" ? Key::kind : (name == "value" ? Key::value : Key::other);
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ == kElementDepth && kind_ && value_) {
            pairs.emplace_back(std::move(*kind_), std::move(*value_));
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ != 0 && !enterValue()) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Key { other, kind, value };
    static constexpr int kElementDepth = 1;  // inside the top-level array
    static constexpr int kMemberDepth = 2;   // inside one of its objects

    // A value that is not a text: it clears "kind" or "value" at member depth; elsewhere at the
    // top or among the elements it makes the whole list count for nothing.
    bool scalar() { return enterValue(); }
    bool enterValue() {
        if (depth_ == kMemberDepth) {
            if (key_ == Key::kind) {
                kind_.reset();
            } else if (key_ == Key::value) {
                value_.reset();
            }
            return true;
        }
        return depth_ > kMemberDepth;
    }

    int depth_ = 0;
    Key key_ = Key::other;
    std::optional<std::string> kind_;
    std::optional<std::string> value_;
};

// (kind, value) pairs of one observation's entity list. Anything but an array of objects gives no
// pairs; objects without a text kind and a text value are skipped.
std::vector<EntityKey> parseEntities(const std::optional<std::string>& entitiesJson) {
    if (!entitiesJson) {
        return {};
    }
    EntityListReader reader;
    if (!nlohmann::json::sax_parse(*entitiesJson, &reader)) {
        return {};
    }
    return std::move(reader.pairs);
}

// The bucket arithmetic needs a whole second that fits in 64 bits.
bool isUsableTimestamp(double timestamp) {
    return std::isfinite(timestamp) && timestamp >= -9.2e18 && timestamp <= 9.2e18;
}

std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    if (value % divisor != 0 && value < 0) {
        --quotient;
    }
    return quotient;
}

std::vector<EntityCount> rankEntities(const std::vector<TimelineObservation>& group) {
    std::unordered_map<EntityKey, std::int64_t, EntityKeyHash> counts;
    for (const TimelineObservation& observation : group) {
        for (EntityKey& pair : parseEntities(observation.entitiesJson)) {
            ++counts[std::move(pair)];
        }
    }
    std::vector<EntityCount> ranked;
    ranked.reserve(counts.size());
    for (auto& [key, count] : counts) {
        ranked.push_back({key.first, key.second, count});
    }
    // UTF-8 byte order is Unicode code-point order, so plain string comparison is what we need.
    std::sort(ranked.begin(), ranked.end(), [](const EntityCount& a, const EntityCount& b) {
        if (a.count != b.count) {
            return a.count > b.count;
        }
        if (a.kind != b.kind) {
            return a.kind < b.kind;
        }
        return a.value < b.value;
    });
    if (ranked.size() > 10) {
        ranked.resize(10);
    }
    return ranked;
}

}  // namespace

RecentWorkTimelineUseCase::RecentWorkTimelineUseCase(ObservationTimelinePort& timelinePort,
                                                     std::int64_t bucketSeconds)
    : timelinePort_(timelinePort),
      bucketSeconds_(bucketSeconds >= 1 ? bucketSeconds : kDefaultBucketSeconds) {}

std::vector<TimelineMoment> RecentWorkTimelineUseCase::execute(double from, double to) {
    std::vector<TimelineObservation> observations = timelinePort_.fetchTimeline(from, to, kObservationLimit);

    // Only runs of identical consecutive descriptions collapse; a description that comes back after
    // a different one is kept again.
    std::map<std::int64_t, std::vector<TimelineObservation>> groups;
    std::optional<std::string> lastKept;
    for (TimelineObservation& observation : observations) {
        if (!isUsableTimestamp(observation.timestamp)) {
            continue;
        }
        std::string key = canonical(observation.vlmDescription);
        if (lastKept && *lastKept == key) {
            continue;
        }
        lastKept = std::move(key);
        const auto second = static_cast<std::int64_t>(std::floor(observation.timestamp));
        const std::int64_t bucket = floorDivide(second, bucketSeconds_) * bucketSeconds_;
        groups[bucket].push_back(std::move(observation));
    }

    std::vector<TimelineMoment> moments;
    moments.reserve(groups.size());
    for (const auto& [bucket, group] : groups) {
        TimelineMoment moment;
        moment.bucketStart = static_cast<double>(bucket);
        moment.bucketEnd = static_cast<double>(bucket + bucketSeconds_);
        moment.observationCount = static_cast<std::int64_t>(group.size());
        moment.representative = group.front();
        moment.topEntities = rankEntities(group);
        moments.push_back(std::move(moment));
    }
    return moments;
}

}  // namespace orvalen::recentworktimeline

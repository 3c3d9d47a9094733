#include "RecentResponse.h"

#include <Lib/DeduplicationService.h>
#include <Lib/Output.h>
#include <OrvalenFoundation/IsoTime.h>
#include <OrvalenPrivacy/PIIFilter.h>

#include <algorithm>

namespace orvalen::query {

namespace {

using recentworktimeline::TimelineMoment;
using recentworktimeline::TimelineObservation;

nlohmann::json representativeObject(const TimelineObservation& observation, bool images, bool compact) {
    const DeduplicatedList applications = DeduplicationService::deduplicateApps(observation.apps);
    nlohmann::json object = {
        {"observation_id", observation.id},
        {"timestamp", observation.timestamp},
        {"timestamp_iso", formatIsoUtc(observation.timestamp)},
        {"applications", applications.items},
    };
    if (applications.truncated) {
        object["applications_truncated"] = true;
    }
    if (!compact) {
        object["vlm_description"] = privacy::PIIFilter::redact(observation.vlmDescription);
    }
    if (images) {
        object["image_path"] =
            observation.imagePath ? nlohmann::json(*observation.imagePath) : nlohmann::json();
    }
    return object;
}

nlohmann::json momentObject(const TimelineMoment& moment, bool images, bool compact) {
    nlohmann::json entities = nlohmann::json::array();
    for (const auto& entity : moment.topEntities) {
        entities.push_back({{"kind", entity.kind}, {"value", entity.value}, {"count", entity.count}});
    }
    return {
        {"bucket_start_iso", formatIsoUtc(moment.bucketStart)},
        {"bucket_end_iso", formatIsoUtc(moment.bucketEnd)},
        {"observation_count", moment.observationCount},
        {"representative", representativeObject(moment.representative, images, compact)},
        {"entities", std::move(entities)},
    };
}

}  // namespace

nlohmann::json makeRecentResponse(const std::vector<TimelineMoment>& moments, const TimeRange& timeRange,
                                  bool images, bool compact, std::optional<std::int64_t> limit, double now,
                                  const LocalCalendar& calendar) {
    size_t returned = moments.size();
    if (limit) {
        returned = *limit <= 0 ? 0 : static_cast<size_t>(std::min<std::int64_t>(*limit, std::ssize(moments)));
    }
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < returned; ++i) {
        list.push_back(momentObject(moments[i], images, compact));
    }
    nlohmann::json meta = sharedMeta(now, calendar);
    meta["query"] = {
        {"preset", timeRange.preset},
        {"from", formatIsoUtc(timeRange.from)},
        {"to", formatIsoUtc(timeRange.to)},
    };
    meta["returned_moments"] = returned;
    meta["total_moments"] = moments.size();
    meta["has_more"] = returned < moments.size();
    return successEnvelope({{"moments", std::move(list)}}, std::move(meta));
}

}  // namespace orvalen::query

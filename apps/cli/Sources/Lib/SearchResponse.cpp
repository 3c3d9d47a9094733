#include "SearchResponse.h"

#include <Lib/DeduplicationService.h>
#include <Lib/Output.h>
#include <OrvalenFoundation/IsoTime.h>
#include <OrvalenPrivacy/PIIFilter.h>

namespace orvalen::query {

namespace {

nlohmann::json optionalInstant(const std::optional<double>& instant) {
    return instant ? nlohmann::json(formatIsoUtc(*instant)) : nlohmann::json();
}

nlohmann::json resultObject(const ObservationSearchResult& result, bool compact, bool images) {
    nlohmann::json entities = nlohmann::json::array();
    for (const SearchResultEntity& entity : result.entities) {
        entities.push_back({{"kind", entity.kind}, {"value", entity.value}});
    }
    nlohmann::json object = {
        {"observation_id", result.observationId},
        {"timestamp", result.frameTimestamp},
        {"timestamp_iso", formatIsoUtc(result.frameTimestamp)},
        {"applications", DeduplicationService::deduplicateApps(result.apps).items},
        {"entities", std::move(entities)},
    };
    if (!compact) {
        object["vlm_description"] = privacy::PIIFilter::redact(result.vlmDescription);
    }
    if (images) {
        object["image_path"] = result.imagePath ? nlohmann::json(*result.imagePath) : nlohmann::json();
    }
    return object;
}

}  // namespace

nlohmann::json makeSearchResponse(const std::vector<ObservationSearchResult>& results,
                                  const ObservationSearchParams& params, bool compact, bool images,
                                  std::optional<size_t> originalCount, double now,
                                  const LocalCalendar& calendar) {
    nlohmann::json list = nlohmann::json::array();
    for (const ObservationSearchResult& result : results) {
        list.push_back(resultObject(result, compact, images));
    }
    const size_t rowCount = originalCount.value_or(results.size());
    nlohmann::json meta = sharedMeta(now, calendar);
    meta["query"] = {
        {"keyword", params.keyword},
        {"app_filter", params.appFilter ? nlohmann::json(*params.appFilter) : nlohmann::json()},
        {"from", optionalInstant(params.fromTs)},
        {"to", optionalInstant(params.toTs)},
        {"latest_only", params.latestOnly},
        {"limit", params.limit},
    };
    meta["returned_results"] = results.size();
    meta["has_more"] = rowCount == static_cast<size_t>(params.limit);
    if (originalCount && *originalCount > results.size()) {
        meta["collapsed_from"] = *originalCount;
    }
    return successEnvelope({{"results", std::move(list)}}, std::move(meta));
}

}  // namespace orvalen::query

#include "EntitiesUseCase.h"

#include <Lib/Output.h>
#include <OrvalenFoundation/IsoTime.h>

namespace orvalen::query {

std::pair<std::vector<EntityAggregation>, EntityQueryParams> EntitiesUseCase::execute(
    const EntityQueryParams& params, double now) {
    EntityQueryParams effective = params;
    if (!params.fromTs && !params.toTs) {
        effective = EntityQueryParams(now - 86400.0, std::nullopt, params.kind, params.limit);
    }
    auto results = entityQuery_.aggregate(effective);
    return {std::move(results), std::move(effective)};
}

nlohmann::json makeEntitiesResponse(const std::vector<EntityAggregation>& results,
                                    const EntityQueryParams& params, double now,
                                    const LocalCalendar& calendar) {
    nlohmann::json list = nlohmann::json::array();
    for (const EntityAggregation& entity : results) {
        list.push_back({
            {"kind", entity.kind},
            {"value", entity.value},
            {"count", entity.count},
            {"first_seen_iso", formatIsoUtc(entity.firstSeen)},
            {"last_seen_iso", formatIsoUtc(entity.lastSeen)},
        });
    }
    nlohmann::json meta = sharedMeta(now, calendar);
    meta["returned_entities"] = results.size();
    if (params.kind) {
        meta["kind_filter"] = *params.kind;
    }
    if (params.fromTs) {
        meta["from"] = formatIsoUtc(*params.fromTs);
    }
    if (params.toTs) {
        meta["to"] = formatIsoUtc(*params.toTs);
    }
    return successEnvelope({{"entities", std::move(list)}}, std::move(meta));
}

}  // namespace orvalen::query

// EntitiesUseCase.h: entity aggregation with its default window (the last 24 hours when neither
// bound is given), and its reply.
#pragma once

#include <Lib/EntityQuery.port.h>
#include <OrvalenTime/LocalCalendar.h>

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalen::query {

class EntitiesUseCase {
public:
    explicit EntitiesUseCase(EntityQueryPort& entityQuery) : entityQuery_(entityQuery) {}
    // The groups and the parameters actually used. Throws what the port throws.
    std::pair<std::vector<EntityAggregation>, EntityQueryParams> execute(const EntityQueryParams& params,
                                                                         double now);

private:
    EntityQueryPort& entityQuery_;
};

nlohmann::json makeEntitiesResponse(const std::vector<EntityAggregation>& results,
                                    const EntityQueryParams& params, double now,
                                    const LocalCalendar& calendar);

}  // namespace orvalen::query

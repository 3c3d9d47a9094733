// EntityQuery.port.h: the database side of entity aggregation, with its parameters and rows.
// Implemented by SQLiteEntityQuery (EntityQuery.sqlite.adapter).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::query {

struct EntityQueryParams {
    EntityQueryParams(std::optional<double> fromTs, std::optional<double> toTs,
                      std::optional<std::string> kind, std::int64_t limit);
    std::optional<double> fromTs;     // inclusive, seconds since 1970
    std::optional<double> toTs;       // inclusive
    std::optional<std::string> kind;  // exact, letter case included
    int limit = 100;                  // always 1...500
};

struct EntityAggregation {
    std::string kind;
    std::string value;
    std::int64_t count = 0;
    double firstSeen = 0;
    double lastSeen = 0;
    friend bool operator==(const EntityAggregation&, const EntityAggregation&) = default;
};

class EntityQueryPort {
public:
    virtual ~EntityQueryPort() = default;
    // Most frequent first. Throws DatabaseError.
    virtual std::vector<EntityAggregation> aggregate(const EntityQueryParams& params) = 0;
};

}  // namespace orvalen::query

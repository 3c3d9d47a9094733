#include "EntityQuery.sqlite.adapter.h"

#include <algorithm>
#include <cmath>

namespace orvalen::query {

EntityQueryParams::EntityQueryParams(std::optional<double> fromTs, std::optional<double> toTs,
                                     std::optional<std::string> kind, std::int64_t limit)
    : fromTs(fromTs),
      toTs(toTs),
      kind(std::move(kind)),
      limit(static_cast<int>(std::clamp<std::int64_t>(limit, 1, 500))) {}

SQLiteEntityQuery::SQLiteEntityQuery(const sqlitesupport::SQLiteReadConnection& connection)
    : handle_(connection.handle()) {}

std::vector<EntityAggregation> SQLiteEntityQuery::aggregate(const EntityQueryParams& params) {
    std::string where;
    const auto addCondition = [&where](const char* condition) {
        where += where.empty() ? std::string("WHERE ") + condition : std::string(" AND ") + condition;
    };
    if (params.fromTs) {
        addCondition("COALESCE(f.timestamp, o.timestamp) >= ?");
    }
    if (params.toTs) {
        addCondition("COALESCE(f.timestamp, o.timestamp) <= ?");
    }
    if (params.kind) {
        addCondition("oe.entity_kind = ?");
    }
    const std::string sql =
        "SELECT oe.entity_kind, oe.entity_value, COUNT(*) AS occurrence_count,\n"
        "       MIN(COALESCE(f.timestamp, o.timestamp)) AS first_seen,\n"
        "       MAX(COALESCE(f.timestamp, o.timestamp)) AS last_seen\n"
        "FROM observation_entities oe\n"
        "JOIN observations o ON oe.observation_id = o.id\n"
        "LEFT JOIN frames f ON f.id = o.frame_id\n" +
        where +
        "\nGROUP BY oe.entity_kind, oe.entity_value\n"
        "ORDER BY occurrence_count DESC, entity_kind ASC, entity_value ASC\n"
        "LIMIT ?";
    sqlitesupport::Statement statement(handle_, sql);
    int index = 1;
    if (params.fromTs) {
        statement.bindDouble(index++, *params.fromTs);
    }
    if (params.toTs) {
        statement.bindDouble(index++, *params.toTs);
    }
    if (params.kind) {
        statement.bindText(index++, *params.kind);
    }
    statement.bindInt(index, params.limit);
    std::vector<EntityAggregation> rows;
    while (statement.step()) {
        sqlite3_stmt* row = statement.get();
        EntityAggregation aggregation{statement.text(0), statement.text(1), sqlite3_column_int64(row, 2),
                                      sqlite3_column_double(row, 3), sqlite3_column_double(row, 4)};
        if (!std::isfinite(aggregation.firstSeen) || !std::isfinite(aggregation.lastSeen)) {
            continue;  // no instant to write for it
        }
        rows.push_back(std::move(aggregation));
    }
    return rows;
}

}  // namespace orvalen::query

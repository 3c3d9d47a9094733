#include "EntityQuery.sqlite.adapter.h"

#include <OrvalenSQLiteSupport/Statement.h>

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
    // ?1 from, ?2 to, ?3 kind, ?4 limit; a parameter the text does not use stays unbound.
    const std::string kindFilter = params.kind ? "WHERE oe.entity_kind = ?3\n" : "";
    // The groups are (kind, value) pairs whichever comes first; SQLite sorts the rows to group them
    // and settles most comparisons on the first column alone when it differs, which the value does
    // far more often than the kind (a tenth off a day's aggregation). The ORDER BY decides the order.
    const std::string tail =
        "GROUP BY oe.entity_value, oe.entity_kind\n"
        "ORDER BY occurrence_count DESC, entity_kind ASC, entity_value ASC\n"
        "LIMIT ?4";
    std::string sql;
    if (!params.fromTs && !params.toTs) {
        sql =
            "SELECT oe.entity_kind, oe.entity_value, COUNT(*) AS occurrence_count,\n"
            "       MIN(COALESCE(f.timestamp, o.timestamp)) AS first_seen,\n"
            "       MAX(COALESCE(f.timestamp, o.timestamp)) AS last_seen\n"
            "FROM observation_entities oe\n"
            "JOIN observations o ON oe.observation_id = o.id\n"
            "LEFT JOIN frames f ON f.id = o.frame_id\n" +
            kindFilter + tail;
    } else {
        // The window's observations come from the time indexes in two disjoint arms (those with a
        // frame row by frame time, the others by their own time), as in the timeline reader, instead
        // of filtering every entity row on COALESCE(frame time, own time): a day's aggregation on a
        // month of data took seconds. EntityQuerySQLiteTests proves both forms give the same groups.
        // CROSS JOIN keeps the window outermost: without statistics (the recorder never runs
        // ANALYZE) SQLite would rather walk every entity row in group order, 5 s for a day.
        const auto bounds = [&params](const char* column) {
            std::string text;
            if (params.fromTs) {
                text += std::string(column) + " >= ?1";
            }
            if (params.toTs) {
                text += std::string(text.empty() ? "" : " AND ") + column + " <= ?2";
            }
            return text;
        };
        sql =
            "WITH windowed (id, ts) AS (\n"
            "    SELECT o.id, f.timestamp FROM frames f JOIN observations o ON o.frame_id = f.id\n"
            "    WHERE " +
            bounds("f.timestamp") +
            "\n"
            "    UNION ALL\n"
            "    SELECT o.id, o.timestamp FROM observations o\n"
            "    WHERE " +
            bounds("o.timestamp") +
            "\n"
            "      AND NOT EXISTS (SELECT 1 FROM frames f WHERE f.id = o.frame_id)\n"
            ")\n"
            "SELECT oe.entity_kind, oe.entity_value, COUNT(*) AS occurrence_count,\n"
            "       MIN(w.ts) AS first_seen, MAX(w.ts) AS last_seen\n"
            "FROM windowed w\n"
            "CROSS JOIN observation_entities oe ON oe.observation_id = w.id\n" +
            kindFilter + tail;
    }
    sqlitesupport::Statement statement(handle_, sql);
    if (params.fromTs) {
        statement.bindDouble(1, *params.fromTs);
    }
    if (params.toTs) {
        statement.bindDouble(2, *params.toTs);
    }
    if (params.kind) {
        statement.bindText(3, *params.kind);
    }
    statement.bindInt64(4, params.limit);
    std::vector<EntityAggregation> rows;
    while (statement.nextRow()) {
        EntityAggregation aggregation{statement.columnText(0), statement.columnText(1),
                                      statement.columnInt64(2), statement.columnDouble(3),
                                      statement.columnDouble(4)};
        if (!std::isfinite(aggregation.firstSeen) || !std::isfinite(aggregation.lastSeen)) {
            continue;  // no instant to write for it
        }
        rows.push_back(std::move(aggregation));
    }
    return rows;
}

}  // namespace orvalen::query

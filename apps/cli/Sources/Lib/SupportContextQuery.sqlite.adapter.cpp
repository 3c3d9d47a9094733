#include "SupportContextQuery.sqlite.adapter.h"

#include <OrvalenSQLiteSupport/Statement.h>

namespace orvalen::query {

namespace {

using sqlitesupport::SQLiteReadConnection;
using sqlitesupport::Statement;

// Every observation whose time (its frame's capture time, else its own) is at or after the start,
// newest first. The window's filter on COALESCE(f.timestamp, o.timestamp) cannot use an index, so
// the candidates come from the two timestamp indexes: observations recent by their own time and
// observations of recent frames. The outer filter then keeps exactly the rows of the window. The
// result equals the plain scan's, which takes about a second on a month of recording.
constexpr const char* kRecentObservationsSql = R"(
SELECT COALESCE(f.timestamp, o.timestamp) AS observed_at, o.vlm_description, o.apps
FROM observations o
LEFT JOIN frames f ON o.frame_id = f.id
WHERE o.rowid IN (SELECT rowid FROM observations WHERE timestamp >= ?1
                UNION
                SELECT recent.rowid FROM frames rf JOIN observations recent ON recent.frame_id = rf.id
                WHERE rf.timestamp >= ?1)
  AND COALESCE(f.timestamp, o.timestamp) >= ?1
ORDER BY COALESCE(f.timestamp, o.timestamp) DESC)";

}  // namespace

SQLiteSupportContextQuery::SQLiteSupportContextQuery(const SQLiteReadConnection& connection)
    : handle_(connection.handle()) {}

std::vector<SupportContextObservation> SQLiteSupportContextQuery::findRecentObservations(double since) {
    Statement statement(handle_, kRecentObservationsSql);
    statement.bindDouble(1, since);
    std::vector<SupportContextObservation> observations;
    while (statement.nextRow()) {
        observations.push_back({
            .timestamp = statement.columnDouble(0),
            .vlmDescription = statement.columnText(1),
            .applications =
                SQLiteReadConnection::parseJsonArray(statement.columnOptionalText(2).value_or("[]")),
        });
    }
    return observations;
}

}  // namespace orvalen::query

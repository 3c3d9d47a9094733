#include "SupportContextQuery.sqlite.adapter.h"

namespace orvalen::query {

namespace {

using sqlitesupport::SQLiteReadConnection;
using sqlitesupport::Statement;

constexpr const char* kRecentObservationsSql = R"(
SELECT COALESCE(f.timestamp, o.timestamp) AS observed_at, o.vlm_description, o.apps
FROM observations o
LEFT JOIN frames f ON o.frame_id = f.id
WHERE COALESCE(f.timestamp, o.timestamp) >= ?
ORDER BY COALESCE(f.timestamp, o.timestamp) DESC)";

}  // namespace

SQLiteSupportContextQuery::SQLiteSupportContextQuery(const SQLiteReadConnection& connection)
    : handle_(connection.handle()) {}

std::vector<SupportContextObservation> SQLiteSupportContextQuery::findRecentObservations(double since) {
    Statement statement(handle_, kRecentObservationsSql);
    statement.bindDouble(1, since);
    std::vector<SupportContextObservation> observations;
    while (statement.step()) {
        observations.push_back({
            .timestamp = sqlite3_column_double(statement.get(), 0),
            .vlmDescription = statement.text(1),
            .applications = SQLiteReadConnection::parseJsonArray(statement.optionalText(2).value_or("[]")),
        });
    }
    return observations;
}

}  // namespace orvalen::query

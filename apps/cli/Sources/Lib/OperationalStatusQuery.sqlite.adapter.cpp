#include "OperationalStatusQuery.sqlite.adapter.h"

#include <OrvalenSQLiteSupport/Statement.h>

namespace orvalen::query {

namespace {

using sqlitesupport::DatabaseError;
using sqlitesupport::Statement;

// Each figure is its own subquery so that each is answered by an index: SQLite counts a whole
// table through its smallest index, a lone MIN or MAX is one step down an index, and a count with a
// condition walks only that condition's part of an index (the recent part of the time indexes, the
// partial index of waiting frames). One aggregate pass computing all figures at once, with
// SUM(CASE ...), read every page of both tables instead: over 70,000 on a month of recording.
// Both forms give the same figures: OperationalStatusQuerySQLiteTests compares them.
constexpr const char* kMetricsSql = R"(
SELECT (SELECT COUNT(*) FROM frames) AS total_frames,
       (SELECT COUNT(*) FROM frames WHERE analyzed = 0) AS pending_frames,
       (SELECT MAX(timestamp) FROM frames) AS last_frame_ts,
       (SELECT COUNT(*) FROM frames WHERE timestamp >= ?1) AS frames_last_5min,
       (SELECT COUNT(*) FROM observations) AS total_observations,
       CAST((SELECT MIN(timestamp) FROM observations) AS INTEGER) AS first_observation_at,
       CAST((SELECT MAX(timestamp) FROM observations) AS INTEGER) AS last_observation_at,
       (SELECT COUNT(*) FROM observations WHERE timestamp >= ?1) AS observations_last_5min)";

// last_observation_at of the statement above on its own: one step down the time index.
constexpr const char* kLastObservationSql =
    "SELECT CAST((SELECT MAX(timestamp) FROM observations) AS INTEGER) AS last_observation_at";

Statement prepare(sqlite3* handle, const char* sql) {
    Statement statement;
    if (statement.prepare(handle, sql) != SQLITE_OK) {
        throw DatabaseError::queryFailed(sqlitesupport::errorMessage(handle));
    }
    return statement;
}

// Steps one of the statements above to its row; made of scalar subqueries, each has exactly one.
void stepToTheRow(Statement& row) {
    const int stepped = row.step();
    if (stepped != SQLITE_ROW) {
        // A recorder holding the database past the busy timeout is reported as such.
        if (sqlitesupport::isBusy(stepped)) {
            throw DatabaseError::locked();
        }
        throw DatabaseError::queryFailed("Operational metrics query returned no rows");
    }
}

}  // namespace

SQLiteOperationalStatusQuery::SQLiteOperationalStatusQuery(
    const sqlitesupport::SQLiteReadConnection& connection, double now)
    : handle_(connection.handle()), now_(now) {}

OperationalMetrics SQLiteOperationalStatusQuery::getOperationalMetrics() {
    Statement row = prepare(handle_, kMetricsSql);
    const double recentStart = now_ - 300.0;
    row.bindDouble(1, recentStart);
    stepToTheRow(row);
    OperationalMetrics metrics;
    metrics.totalFrames = static_cast<int>(row.columnInt64(0));
    metrics.pendingFrames = static_cast<int>(row.columnInt64(1));
    metrics.lastFrameTimestamp = row.columnOptionalDouble(2);
    metrics.framesLast5Min = static_cast<int>(row.columnInt64(3));
    metrics.totalObservations = row.columnInt64(4);
    metrics.firstObservationAt = row.columnOptionalInt64(5);
    metrics.lastObservationAt = row.columnOptionalInt64(6);
    if (metrics.lastObservationAt) {
        metrics.lastObservationTimestamp = static_cast<double>(*metrics.lastObservationAt);
    }
    metrics.observationsLast5Min = static_cast<int>(row.columnInt64(7));
    return metrics;
}

std::optional<std::int64_t> SQLiteOperationalStatusQuery::getLastObservationAt() {
    Statement row = prepare(handle_, kLastObservationSql);
    stepToTheRow(row);
    return row.columnOptionalInt64(0);
}

}  // namespace orvalen::query

#include "OperationalStatusQuery.sqlite.adapter.h"

namespace orvalen::query {

namespace {

using sqlitesupport::DatabaseError;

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

std::optional<double> optionalDouble(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return sqlite3_column_double(row, column);
}

std::optional<std::int64_t> optionalInteger(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return sqlite3_column_int64(row, column);
}

}  // namespace

SQLiteOperationalStatusQuery::SQLiteOperationalStatusQuery(
    const sqlitesupport::SQLiteReadConnection& connection, double now)
    : handle_(connection.handle()), now_(now) {}

OperationalMetrics SQLiteOperationalStatusQuery::getOperationalMetrics() {
    sqlite3_stmt* row = nullptr;
    if (sqlite3_prepare_v2(handle_, kMetricsSql, -1, &row, nullptr) != SQLITE_OK) {
        sqlite3_finalize(row);
        throw DatabaseError::queryFailed(sqlitesupport::errorMessage(handle_));
    }
    const double recentStart = now_ - 300.0;
    sqlite3_bind_double(row, 1, recentStart);
    const int stepped = sqlite3_step(row);
    if (stepped != SQLITE_ROW) {
        sqlite3_finalize(row);
        // A recorder holding the database past the busy timeout is reported as such.
        if ((stepped & 0xff) == SQLITE_BUSY || (stepped & 0xff) == SQLITE_LOCKED) {
            throw DatabaseError::locked();
        }
        throw DatabaseError::queryFailed("Operational metrics query returned no rows");
    }
    OperationalMetrics metrics;
    metrics.totalFrames = sqlite3_column_int(row, 0);
    metrics.pendingFrames = sqlite3_column_int(row, 1);
    metrics.lastFrameTimestamp = optionalDouble(row, 2);
    metrics.framesLast5Min = sqlite3_column_int(row, 3);
    metrics.totalObservations = sqlite3_column_int64(row, 4);
    metrics.firstObservationAt = optionalInteger(row, 5);
    metrics.lastObservationAt = optionalInteger(row, 6);
    if (metrics.lastObservationAt) {
        metrics.lastObservationTimestamp = static_cast<double>(*metrics.lastObservationAt);
    }
    metrics.observationsLast5Min = sqlite3_column_int(row, 7);
    sqlite3_finalize(row);
    return metrics;
}

}  // namespace orvalen::query

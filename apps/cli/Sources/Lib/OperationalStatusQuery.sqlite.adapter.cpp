#include "OperationalStatusQuery.sqlite.adapter.h"

namespace orvalen::query {

namespace {

using sqlitesupport::DatabaseError;

constexpr const char* kMetricsSql = R"(
WITH frame_stats AS (
    SELECT COUNT(*) AS total_frames,
           SUM(CASE WHEN analyzed = 0 THEN 1 ELSE 0 END) AS pending_frames,
           MAX(timestamp) AS last_frame_ts,
           SUM(CASE WHEN timestamp >= ? THEN 1 ELSE 0 END) AS frames_last_5min
    FROM frames
),
observation_stats AS (
    SELECT COUNT(*) AS total_observations,
           CAST(MIN(timestamp) AS INTEGER) AS first_observation_at,
           CAST(MAX(timestamp) AS INTEGER) AS last_observation_at,
           SUM(CASE WHEN timestamp >= ? THEN 1 ELSE 0 END) AS observations_last_5min
    FROM observations
)
SELECT f.total_frames, COALESCE(f.pending_frames, 0), f.last_frame_ts, COALESCE(f.frames_last_5min, 0),
       o.total_observations, o.first_observation_at, o.last_observation_at,
       COALESCE(o.observations_last_5min, 0)
FROM frame_stats f CROSS JOIN observation_stats o)";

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
    sqlite3_bind_double(row, 2, recentStart);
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

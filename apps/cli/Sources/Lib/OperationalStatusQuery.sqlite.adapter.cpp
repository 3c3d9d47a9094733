#include "OperationalStatusQuery.sqlite.adapter.h"

#include <OrvalenSQLiteSupport/Statement.h>

namespace orvalen::query {

namespace {

using sqlitesupport::DatabaseError;
using sqlitesupport::Statement;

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

}  // namespace

SQLiteOperationalStatusQuery::SQLiteOperationalStatusQuery(
    const sqlitesupport::SQLiteReadConnection& connection, double now)
    : handle_(connection.handle()), now_(now) {}

OperationalMetrics SQLiteOperationalStatusQuery::getOperationalMetrics() {
    Statement row;
    if (row.prepare(handle_, kMetricsSql) != SQLITE_OK) {
        throw DatabaseError::queryFailed(sqlitesupport::errorMessage(handle_));
    }
    const double recentStart = now_ - 300.0;
    row.bindDouble(1, recentStart);
    row.bindDouble(2, recentStart);
    const int stepped = row.step();
    if (stepped != SQLITE_ROW) {
        // A recorder holding the database past the busy timeout is reported as such.
        if (sqlitesupport::isBusy(stepped)) {
            throw DatabaseError::locked();
        }
        throw DatabaseError::queryFailed("Operational metrics query returned no rows");
    }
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

}  // namespace orvalen::query

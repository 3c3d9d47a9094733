#include "ObservationTimeline.sqlite.adapter.h"

#include <OrvalenSQLiteSupport/Statement.h>

#include <utility>

namespace orvalen::recentworktimeline {

namespace {

using sqlitesupport::SQLiteReadConnection;
using sqlitesupport::Statement;

// The newest `limit` observations of the window that have a description and belong to no
// recording, handed back oldest first. An observation's time is its frame's when the frame row
// exists, else its own.
//
// Written as two index-ordered arms instead of one LEFT JOIN filtered on
// COALESCE(f.timestamp, o.timestamp), which no index serves and which scans the whole table:
// observations whose frame row exists, found through the frames' time index, and observations
// without one, found through their own time index. The arms are disjoint and together hold every
// row of the LEFT JOIN with its COALESCE time; SQLite merges them newest first and stops after
// `limit` rows, so the entity sub-select runs for those rows only. A frame row always has a time
// (the column is NOT NULL), so the second arm needs only the frames' id index to know that an
// observation has none.
// ObservationTimelineSQLiteTests proves that both forms return the same rows.
constexpr const char* kTimelineSql = R"(
SELECT id, vlm_description, apps, image_path, frame_timestamp,
       (SELECT json_group_array(json_object('kind', entity_kind, 'value', entity_value))
          FROM observation_entities WHERE observation_id = eligible.id) AS entities_json
FROM (
    SELECT o.id, o.vlm_description, o.apps, o.image_path, f.timestamp AS frame_timestamp
    FROM frames f JOIN observations o ON o.frame_id = f.id
    WHERE f.timestamp >= ?1 AND f.timestamp <= ?2
      AND o.vlm_description IS NOT NULL AND length(trim(o.vlm_description)) > 0
      AND (o.recording_id IS NULL OR o.recording_id = '')
    UNION ALL
    SELECT o.id, o.vlm_description, o.apps, o.image_path, o.timestamp AS frame_timestamp
    FROM observations o
    WHERE o.timestamp >= ?1 AND o.timestamp <= ?2
      AND NOT EXISTS (SELECT 1 FROM frames f WHERE f.id = o.frame_id)
      AND o.vlm_description IS NOT NULL AND length(trim(o.vlm_description)) > 0
      AND (o.recording_id IS NULL OR o.recording_id = '')
    ORDER BY frame_timestamp DESC
    LIMIT ?3
) AS eligible
ORDER BY frame_timestamp ASC)";

}  // namespace

SQLiteObservationTimeline::SQLiteObservationTimeline(std::shared_ptr<SQLiteReadConnection> connection)
    : connection_(std::move(connection)) {}

std::vector<TimelineObservation> SQLiteObservationTimeline::fetchTimeline(double from, double to, int limit) {
    Statement statement(connection_->handle(), kTimelineSql);
    statement.bindDouble(1, from);
    statement.bindDouble(2, to);
    statement.bindInt64(3, limit);
    std::vector<TimelineObservation> observations;
    while (statement.nextRow()) {
        TimelineObservation observation;
        observation.id = statement.columnText(0);
        observation.vlmDescription = statement.columnText(1);
        observation.apps =
            SQLiteReadConnection::parseJsonArray(statement.columnOptionalText(2).value_or("[]"));
        observation.imagePath = statement.columnOptionalText(3);
        observation.timestamp = statement.columnDouble(4);
        observation.entitiesJson = statement.columnOptionalText(5);
        observations.push_back(std::move(observation));
    }
    return observations;
}

}  // namespace orvalen::recentworktimeline

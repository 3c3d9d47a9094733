#include "ObservationTimeline.sqlite.adapter.h"

#include <utility>

namespace orvalen::recentworktimeline {

namespace {

using sqlitesupport::SQLiteReadConnection;
using sqlitesupport::Statement;

// The newest `limit` observations of the window that have a description and belong to no
// recording, handed back oldest first. An observation's time is its frame's when the frame row
// exists, else its own.
constexpr const char* kTimelineSql = R"(
SELECT id, vlm_description, apps, image_path, frame_timestamp, entities_json FROM (
    SELECT o.id, o.vlm_description, o.apps, o.image_path,
           COALESCE(f.timestamp, o.timestamp) AS frame_timestamp,
           (SELECT json_group_array(json_object('kind', entity_kind, 'value', entity_value))
              FROM observation_entities WHERE observation_id = o.id) AS entities_json
    FROM observations o
    LEFT JOIN frames f ON o.frame_id = f.id
    WHERE COALESCE(f.timestamp, o.timestamp) >= ?
      AND COALESCE(f.timestamp, o.timestamp) <= ?
      AND o.vlm_description IS NOT NULL
      AND length(trim(o.vlm_description)) > 0
      AND (o.recording_id IS NULL OR o.recording_id = '')
    ORDER BY frame_timestamp DESC
    LIMIT ?
) AS eligible
ORDER BY frame_timestamp ASC)";

}  // namespace

SQLiteObservationTimeline::SQLiteObservationTimeline(std::shared_ptr<SQLiteReadConnection> connection)
    : connection_(std::move(connection)) {}

std::vector<TimelineObservation> SQLiteObservationTimeline::fetchTimeline(double from, double to, int limit) {
    Statement statement(connection_->handle(), kTimelineSql);
    statement.bindDouble(1, from);
    statement.bindDouble(2, to);
    statement.bindInt(3, limit);
    std::vector<TimelineObservation> observations;
    while (statement.step()) {
        sqlite3_stmt* row = statement.get();
        TimelineObservation observation;
        observation.id = statement.text(0);
        observation.vlmDescription = statement.text(1);
        observation.apps = SQLiteReadConnection::parseJsonArray(statement.optionalText(2).value_or("[]"));
        observation.imagePath = statement.optionalText(3);
        observation.timestamp = sqlite3_column_double(row, 4);
        observation.entitiesJson = statement.optionalText(5);
        observations.push_back(std::move(observation));
    }
    return observations;
}

}  // namespace orvalen::recentworktimeline

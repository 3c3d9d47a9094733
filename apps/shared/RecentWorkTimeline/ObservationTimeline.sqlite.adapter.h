// ObservationTimeline.sqlite.adapter.h: the timeline's observations from the recorder's database,
// read through the shared read-only connection in one statement (entities included). The reader
// keeps the connection it was given open for as long as it lives.
#pragma once

#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>
#include <RecentWorkTimeline/ObservationTimeline.port.h>

#include <memory>

namespace orvalen::recentworktimeline {

class SQLiteObservationTimeline final : public ObservationTimelinePort {
public:
    explicit SQLiteObservationTimeline(std::shared_ptr<sqlitesupport::SQLiteReadConnection> connection);

    // Throws DatabaseError: locked when the recorder holds the database past the busy timeout,
    // queryFailed otherwise.
    std::vector<TimelineObservation> fetchTimeline(double from, double to, int limit) override;

private:
    std::shared_ptr<sqlitesupport::SQLiteReadConnection> connection_;
};

}  // namespace orvalen::recentworktimeline

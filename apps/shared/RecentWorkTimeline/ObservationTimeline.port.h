// ObservationTimeline.port.h: where the recent-work timeline gets its observations. Implemented by
// SQLiteObservationTimeline over the recorder's database, and by fakes in tests.
#pragma once

#include <RecentWorkTimeline/TimelineTypes.h>

#include <vector>

namespace orvalen::recentworktimeline {

class ObservationTimelinePort {
public:
    virtual ~ObservationTimelinePort() = default;
    // The newest `limit` eligible observations with from <= timestamp <= to, oldest first.
    // Throws the reader's error (DatabaseError for the SQLite reader).
    virtual std::vector<TimelineObservation> fetchTimeline(double from, double to, int limit) = 0;
};

}  // namespace orvalen::recentworktimeline

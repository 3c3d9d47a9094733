// RecentWorkTimelineUseCase.h: turns a window of observations into moments: fixed-length buckets,
// each with its count, its earliest observation and its ten most frequent entities. Knows nothing
// of SQLite. Runs synchronously on the caller's thread; one caller at a time.
#pragma once

#include <RecentWorkTimeline/ObservationTimeline.port.h>
#include <RecentWorkTimeline/TimelineTypes.h>

#include <cstdint>
#include <vector>

namespace orvalen::recentworktimeline {

class RecentWorkTimelineUseCase {
public:
    static constexpr std::int64_t kDefaultBucketSeconds = 300;
    static constexpr int kObservationLimit = 5000;

    // A bucket size below 1 second means the default of 300.
    RecentWorkTimelineUseCase(ObservationTimelinePort& timelinePort, std::int64_t bucketSeconds);

    // Moments in ascending bucket order; the port's error passes through unchanged.
    std::vector<TimelineMoment> execute(double from, double to);

private:
    ObservationTimelinePort& timelinePort_;
    std::int64_t bucketSeconds_;
};

}  // namespace orvalen::recentworktimeline

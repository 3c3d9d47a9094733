// RecentResponse.h: the moments reply of the time-window commands: each moment with its bucket,
// count, representative (applications de-duplicated, description redacted unless compact, image
// path only when asked for) and top entities; meta with the window and the counts.
#pragma once

#include <Lib/TimePresets.h>
#include <OrvalenTime/LocalCalendar.h>
#include <RecentWorkTimeline/TimelineTypes.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalen::query {

// A limit keeps the earliest moments; a negative limit keeps none.
nlohmann::json makeRecentResponse(const std::vector<recentworktimeline::TimelineMoment>& moments,
                                  const TimeRange& timeRange, bool images, bool compact,
                                  std::optional<std::int64_t> limit, double now,
                                  const LocalCalendar& calendar);

}  // namespace orvalen::query

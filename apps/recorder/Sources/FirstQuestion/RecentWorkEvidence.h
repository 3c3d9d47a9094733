// RecentWorkEvidence.h: which moments of recent work the first question's answer rests on. A small
// set spread over the whole window, always with the latest moments, so the answer sees both what
// came before and what happens now. Pure function; any thread.
#pragma once

#include <RecentWorkTimeline/TimelineTypes.h>

#include <vector>

namespace orvalen::status {

// At most `limit` moments (a limit below 1 counts as 1), in time order: up to a third of them (at
// most 6, at least 1) are the latest moments, the others are spread evenly over the older ones,
// the oldest and the last older moment included. With no more moments than the limit, all of them.
std::vector<recentworktimeline::TimelineMoment> selectEvidenceMoments(
    std::vector<recentworktimeline::TimelineMoment> moments, int limit);

}  // namespace orvalen::status

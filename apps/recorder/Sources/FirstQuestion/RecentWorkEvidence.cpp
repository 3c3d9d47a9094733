// RecentWorkEvidence.cpp: evenly spaced picks from the older moments, then the latest moments.
#include "RecentWorkEvidence.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace orvalen::status {

namespace {

using recentworktimeline::TimelineMoment;

// How many of the picks go to the latest moments.
std::size_t recentSlots(std::size_t limit) {
    if (limit < 3) {
        return 1;
    }
    return limit < 18 ? limit / 3 : 6;
}

}  // namespace

std::vector<TimelineMoment> selectEvidenceMoments(std::vector<TimelineMoment> moments, int limit) {
    std::stable_sort(moments.begin(), moments.end(), [](const TimelineMoment& a, const TimelineMoment& b) {
        return a.bucketStart != b.bucketStart ? a.bucketStart < b.bucketStart : a.bucketEnd < b.bucketEnd;
    });
    const std::size_t wanted = static_cast<std::size_t>(std::max(limit, 1));
    if (moments.size() <= wanted) {
        return moments;
    }
    const std::size_t recent = recentSlots(wanted);
    const std::size_t older = wanted - recent;
    const std::size_t pool = moments.size() - recent;  // the moments before the latest `recent`

    // With more moments than the limit the pool is larger than the older slots, so the spacing is
    // at least one index: the older picks are distinct and rise from 0 to pool - 1, and the recent
    // ones follow them.
    std::vector<std::size_t> picked;
    picked.reserve(wanted);
    for (std::size_t i = 0; i < older; ++i) {
        picked.push_back(older == 1 ? 0 : i * (pool - 1) / (older - 1));
    }
    for (std::size_t index = pool; index < moments.size(); ++index) {
        picked.push_back(index);
    }

    std::vector<TimelineMoment> selected;
    selected.reserve(picked.size());
    for (const std::size_t index : picked) {
        selected.push_back(std::move(moments[index]));
    }
    return selected;
}

}  // namespace orvalen::status

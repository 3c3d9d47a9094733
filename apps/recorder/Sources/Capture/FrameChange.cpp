// FrameChange.cpp: the two measures, and the one rule that joins them.
#include <Capture/FrameChange.h>

namespace orvalen::capture {

FrameChange FrameChange::between(const FrameMeasures& a, const FrameMeasures& b) {
    return {changeDistance(a.hash, b.hash), changedCells(a.cells, b.cells),
            a.hash.isNearlyFlat() || b.hash.isNearlyFlat()};
}

bool FrameChange::exceeds(std::int64_t threshold) const {
    const bool reachesFar = cells.extent() > threshold * kExtentPerThresholdStep;
    return (hashDistance > threshold && (reachesFar || !nearlyFlat)) ||
           (reachesFar && cells.cells > threshold * kCellsPerThresholdStep);
}

}  // namespace orvalen::capture

// FrameChange.cpp: the two measures, and the one rule that joins them.
#include <Capture/FrameChange.h>

namespace orvalen::capture {

FrameChange FrameChange::between(const FrameMeasures& a, const FrameMeasures& b) {
    return {changeDistance(a.hash, b.hash), changedCells(a.cells, b.cells),
            a.hash.isNearlyFlat() || b.hash.isNearlyFlat()};
}

namespace {

// The hash's vote: its distance above `bits`, except on a nearly flat screen for a change within a
// small square.
bool hashExceeds(const FrameChange& change, std::int64_t bits, bool reachesFar) {
    return change.hashDistance > bits && (reachesFar || !change.nearlyFlat);
}

}  // namespace

bool FrameChange::exceeds(std::int64_t threshold) const {
    const bool reachesFar = cells.extent() > threshold * kExtentPerThresholdStep;
    return hashExceeds(*this, threshold, reachesFar) ||
           (reachesFar && cells.cells > threshold * kCellsPerThresholdStep);
}

bool FrameChange::isLarge(std::int64_t threshold) const {
    if (!exceeds(threshold)) {
        return false;
    }
    // On a nearly flat screen the hash is no measure of size: the first line typed into an empty
    // black terminal moves it by more than a window opened elsewhere.
    return (!nearlyFlat && hashDistance > threshold * kLargeHashPerThresholdStep) ||
           cells.rows > threshold * kLargeRowsPerThresholdStep;
}

}  // namespace orvalen::capture

// FrameChange.cpp: the two measures, and the one rule that joins them.
#include <Capture/FrameChange.h>

namespace orvalen::capture {

FrameChange FrameChange::between(const FrameMeasures& a, const FrameMeasures& b) {
    const CellChange cells = changedCells(a.cells, b.cells);
    return {changeDistance(a.hash, b.hash), cells, a.hash.isNearlyFlat() || b.hash.isNearlyFlat(), cells};
}

FrameChange FrameChange::between(const FrameMeasures& a, const FrameMeasures& b,
                                 const std::vector<std::uint8_t>& busy) {
    FrameChange change = between(a, b);
    if (change.cells.cells > 0) {
        change.cellsOutsideBusy = changedCells(a.cells, b.cells, busy);
    }
    return change;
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

bool FrameChange::exceedsOutsideBusy(std::int64_t threshold) const {
    if (cellsOutsideBusy.cells == cells.cells) {
        return exceeds(threshold);  // no changed cell is busy
    }
    // The hash sees the busy cells too (a video moves it): only the cells outside them tell.
    return cellsOutsideBusy.extent() > threshold * kExtentPerThresholdStep &&
           cellsOutsideBusy.cells > threshold * kCellsPerThresholdStep;
}

bool FrameChange::isLarge(std::int64_t threshold) const {
    if (!exceeds(threshold) || !exceedsOutsideBusy(threshold)) {
        return false;
    }
    // On a nearly flat screen the hash is no measure of size: the first line typed into an empty
    // black terminal moves it by more than a window opened elsewhere. Nor is it beside busy cells.
    const bool hashTells = !nearlyFlat && cellsOutsideBusy.cells == cells.cells;
    return (hashTells && hashDistance > threshold * kLargeHashPerThresholdStep) ||
           cellsOutsideBusy.rows > threshold * kLargeRowsPerThresholdStep;
}

}  // namespace orvalen::capture

// BusyCells.cpp: the per-cell history of changes, a byte a cell, 16 cells at a time
// (Capture/CellVectors.h): it runs for every captured frame.
#include <Capture/BusyCells.h>

#include <Capture/CellVectors.h>

namespace orvalen::capture {
namespace {

using namespace cellvectors;

// The set bits of each lane.
CellBytes busyBitsSet(CellBytes x) {
    x = x - ((x >> 1) & 0x55);
    x = (x & 0x33) + ((x >> 2) & 0x33);
    return (x + (x >> 4)) & 0x0f;
}

}  // namespace

void BusyCells::observe(const CellGrid& current, const CellGrid& previous) {
    const std::size_t cells = current.grey.size();
    if (previous.grey.size() != cells || cells % static_cast<std::size_t>(kCellsPerBlock) != 0) {
        return;  // nothing comparable yet
    }
    if (history_.size() != cells) {
        history_.assign(cells, 0);
        mask_.assign(cells, 0);
    }
    const CellBytes noise = CellBytes{} + static_cast<std::uint8_t>(CellGrid::kNoiseLevels);
    const CellBytes busyFrames = CellBytes{} + static_cast<std::uint8_t>(kBusyFrames - 1);
    for (std::size_t offset = 0; offset < cells; offset += kCellsPerBlock) {
        const CellBytes difference =
            absoluteDifference(load(current.grey.data() + offset), load(previous.grey.data() + offset));
        const CellBytes changed = __builtin_convertvector(difference > noise, CellBytes) & 1;
        const CellBytes history = (load(history_.data() + offset) << 1) | changed;
        store(history_.data() + offset, history);
        store(mask_.data() + offset, __builtin_convertvector(busyBitsSet(history) > busyFrames, CellBytes));
    }
}

}  // namespace orvalen::capture

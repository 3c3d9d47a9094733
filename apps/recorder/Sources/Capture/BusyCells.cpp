// BusyCells.cpp: the per-cell history of changes, a byte a cell.
#include <Capture/BusyCells.h>

#include <bit>
#include <cstdlib>

namespace orvalen::capture {

void BusyCells::observe(const CellGrid& current, const CellGrid& previous) {
    const std::size_t cells = current.grey.size();
    if (previous.grey.size() != cells) {
        return;  // nothing comparable yet
    }
    if (history_.size() != cells) {
        history_.assign(cells, 0);
        mask_.assign(cells, 0);
    }
    for (std::size_t cell = 0; cell < cells; ++cell) {
        const bool changed = std::abs(current.grey[cell] - previous.grey[cell]) > CellGrid::kNoiseLevels;
        const auto history = static_cast<std::uint8_t>((history_[cell] << 1) | (changed ? 1 : 0));
        history_[cell] = history;
        mask_[cell] = std::popcount(history) >= kBusyFrames ? 0xFF : 0;
    }
}

}  // namespace orvalen::capture

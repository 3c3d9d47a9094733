// BusyCells.cpp: the per-cell history of changes, a byte a cell, 16 cells at a time
// (Capture/CellVectors.h): it runs for every captured frame.
#include <Capture/BusyCells.h>

#include <Capture/CellVectors.h>

#include <algorithm>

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
        changing_.assign(cells, 0);
        spread_.assign(cells, 0);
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
        store(changing_.data() + offset,
              __builtin_convertvector(busyBitsSet(history) > busyFrames, CellBytes));
    }
    // A busy region as a whole: the cells within kReachColumns and kReachRows of a busy one too, so
    // that the cells of a scrolling log's characters that happened to stay alike do not stand out
    // as changes of their own.
    const std::size_t columns = CellGrid::kColumns;
    const std::size_t rows = cells / columns;
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint8_t* in = changing_.data() + row * columns;
        std::uint8_t* out = spread_.data() + row * columns;
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t first = column >= kReachColumns ? column - kReachColumns : 0;
            const std::size_t last = std::min(columns - 1, column + kReachColumns);
            std::uint8_t any = 0;
            for (std::size_t near = first; near <= last; ++near) {
                any |= in[near];
            }
            out[column] = any;
        }
    }
    for (std::size_t row = 0; row < rows; ++row) {
        std::uint8_t* out = mask_.data() + row * columns;
        std::fill(out, out + columns, std::uint8_t{0});
        const std::size_t first = row >= kReachRows ? row - kReachRows : 0;
        const std::size_t last = std::min(rows - 1, row + kReachRows);
        for (std::size_t near = first; near <= last; ++near) {
            const std::uint8_t* in = spread_.data() + near * columns;
            for (std::size_t column = 0; column < columns; ++column) {
                out[column] |= in[column];
            }
        }
    }
}

}  // namespace orvalen::capture

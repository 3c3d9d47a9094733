// CellGrid.cpp: the cell-by-cell comparison, 16 cells at a time with GCC vector types (SSE2 or NEON
// at any optimisation level): two comparisons run for every captured frame.
#include <Capture/CellGrid.h>

#include <Capture/CellVectors.h>

#include <array>

namespace orvalen::capture {
namespace {

using namespace cellvectors;
static_assert(CellGrid::kColumns % kCellsPerBlock == 0, "a row is whole blocks");
constexpr int kBlocksPerRow = CellGrid::kColumns / kCellsPerBlock;

// One row: the changed cells' lanes, -1 where a cell changed (255 as a byte) and 0 elsewhere,
// block by block.
std::array<CellBytes, kBlocksPerRow> changedInRow(const std::uint8_t* a, const std::uint8_t* b,
                                                  const std::uint8_t* ignored) {
    const CellBytes noise = CellBytes{} + static_cast<std::uint8_t>(CellGrid::kNoiseLevels);
    std::array<CellBytes, kBlocksPerRow> changed;
    for (int block = 0; block < kBlocksPerRow; ++block) {
        const CellBytes difference =
            absoluteDifference(load(a + block * kCellsPerBlock), load(b + block * kCellsPerBlock));
        CellBytes lanes = __builtin_convertvector(difference > noise, CellBytes);
        if (ignored != nullptr) {
            lanes &= ~load(ignored + block * kCellsPerBlock);
        }
        changed[static_cast<std::size_t>(block)] = lanes;
    }
    return changed;
}

int lanesSet(CellBytes mask) {
    int count = 0;
    for (int lane = 0; lane < kCellsPerBlock; ++lane) {
        count += mask[lane] != 0 ? 1 : 0;
    }
    return count;
}

}  // namespace

CellChange changedCells(const CellGrid& a, const CellGrid& b, const std::vector<std::uint8_t>& ignored) {
    constexpr std::size_t kCells = static_cast<std::size_t>(CellGrid::kColumns) * CellGrid::kRows;
    if (a.grey.size() != kCells || b.grey.size() != kCells) {
        if (a.grey.size() == b.grey.size()) {
            return {};
        }
        return {static_cast<int>(kCells), CellGrid::kColumns, CellGrid::kRows};
    }
    CellChange change;
    std::array<CellBytes, kBlocksPerRow> changedColumns{};
    for (int row = 0; row < CellGrid::kRows; ++row) {
        const std::size_t offset = static_cast<std::size_t>(row) * CellGrid::kColumns;
        const std::array<CellBytes, kBlocksPerRow> changed =
            changedInRow(a.grey.data() + offset, b.grey.data() + offset,
                         ignored.size() == kCells ? ignored.data() + offset : nullptr);
        // Each lane counts at most one cell a row, so the byte tally of a row cannot overflow.
        CellBytes tally{};
        for (int block = 0; block < kBlocksPerRow; ++block) {
            const CellBytes mask = changed[static_cast<std::size_t>(block)];
            tally -= mask;
            changedColumns[static_cast<std::size_t>(block)] |= mask;
        }
        int cellsInRow = 0;
        for (int lane = 0; lane < kCellsPerBlock; ++lane) {
            cellsInRow += tally[lane];
        }
        change.cells += cellsInRow;
        change.rows += cellsInRow > 0 ? 1 : 0;
    }
    for (const CellBytes mask : changedColumns) {
        change.columns += lanesSet(mask);
    }
    return change;
}

}  // namespace orvalen::capture

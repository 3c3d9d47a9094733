// CellVectors.h: 16 cells at a time, as the cell comparisons and the busy cells' history take them:
// GCC vector types, SSE2 or NEON at any optimisation level. Internal to Capture's cell code.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvalen::capture::cellvectors {

using CellBytes = std::uint8_t __attribute__((vector_size(16)));
inline constexpr int kCellsPerBlock = 16;

inline CellBytes load(const std::uint8_t* cells) {
    CellBytes block;
    std::memcpy(&block, cells, kCellsPerBlock);
    return block;
}

inline void store(std::uint8_t* cells, CellBytes block) {
    std::memcpy(cells, &block, kCellsPerBlock);
}

// |a - b| in each lane.
inline CellBytes absoluteDifference(CellBytes a, CellBytes b) {
    return (a > b ? a : b) - (a > b ? b : a);
}

}  // namespace orvalen::capture::cellvectors

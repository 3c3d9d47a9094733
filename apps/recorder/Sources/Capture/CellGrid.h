// CellGrid.h: a frame as 480 x 270 grey cells, capture's measure of how much of the screen changed.
// The perceptual hash sees a frame's large structure; text that changes in a window which does not
// fill the screen, and dark themes above all, barely move it. A cell is a 4 x 4-pixel block of a
// 1920 x 1080 screen (the same share of any other screen), a third of a terminal's character or
// less, so every changed line of text changes a run of cells whatever its colours. Values; any
// thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvalen::capture {

struct CellGrid {
    static constexpr int kColumns = 480;
    static constexpr int kRows = 270;
    // A cell whose grey moved by more than this many levels changed. Captured frames carry no
    // noise; this only leaves out faint shading. Dim text passes it: 20 characters typed in foot
    // with solarized colours (#586e75 on #002b36) still change 79 cells.
    static constexpr int kNoiseLevels = 8;

    // kColumns x kRows grey values, top row first, each the mean luminance of its block of the
    // frame; empty until shrinkToCells() (Capture/ImageScaling.h) fills it.
    std::vector<std::uint8_t> grey;
};

// Where two grids differ: how many cells, and across how many of the grid's columns and rows.
struct CellChange {
    int cells = 0;
    int columns = 0;  // columns that hold a changed cell
    int rows = 0;     // rows that hold a changed cell

    // How far the change reaches across the screen, in cells: the larger of the columns and the
    // rows. A line of text reaches as far as it is long, a column of figures as far as it is tall,
    // while a clock's digits, however large, a cursor or a pointer stay within a small square.
    int extent() const { return std::max(columns, rows); }
};

// The cells (0 to 129,600) whose grey differs by more than kNoiseLevels between `a` and `b`. A grid
// that is not filled differs from a filled one in every cell. With `ignored` (0xFF for a cell to
// leave out, 0 elsewhere, in the grid's order, or empty), only the other cells count.
CellChange changedCells(const CellGrid& a, const CellGrid& b, const std::vector<std::uint8_t>& ignored = {});

}  // namespace orvalen::capture

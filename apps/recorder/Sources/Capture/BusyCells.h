// BusyCells.h: the cells of a display that change all the time: a video, an animation, a log that
// scrolls every second. A cell is busy when it changed (by more than CellGrid::kNoiseLevels) between
// consecutive frames in at least kBusyFrames of the last kHistoryFrames (3 of 8: more often than a
// listing every 3 s). Capture judges a change's
// size and the screen's settling outside them, so a small video in a corner neither makes every
// frame a large change (and churn) nor holds a page turn back; what changes there is still a
// change, kept as a small one. Text typed or a page turned changes its cells once: not busy.
// One per capture, main actor; 520 KB.
#pragma once

#include <Capture/CellGrid.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalen::capture {

class BusyCells {
public:
    static constexpr int kHistoryFrames = 8;
    static constexpr int kBusyFrames = 3;
    // How far a busy cell makes its neighbours busy: two cells to each side (8 pixels of a 1080p
    // screen, more than a character's gap) and a row up and down.
    static constexpr std::size_t kReachColumns = 2;
    static constexpr std::size_t kReachRows = 1;

    // One more frame: `current` after `previous`.
    void observe(const CellGrid& current, const CellGrid& previous);
    // 0xFF for every busy cell, 0 elsewhere, in CellGrid's order; empty before the first observe().
    const std::vector<std::uint8_t>& mask() const { return mask_; }

private:
    std::vector<std::uint8_t> history_;   // a bit a frame, the newest lowest
    std::vector<std::uint8_t> changing_;  // 0xFF where the cell itself is busy
    std::vector<std::uint8_t> spread_;    // changing_ spread along its row
    std::vector<std::uint8_t> mask_;
};

}  // namespace orvalen::capture

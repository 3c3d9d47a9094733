// FrameChange.h: how far apart two frames are by capture's two measures, and whether that is a
// change. The perceptual hash sees a frame's large structure: a window opened or moved, a screen
// of new content. The changed cells see what it misses: text that changes inside a window that
// does not fill the screen, on light and dark themes alike. With the sensitivity threshold t
// (ORVALEN_PHASH_THRESHOLD) a frame counts as changed when its hash distance is above t, or when
// more than 12 t of its cells changed across more than 5 t of the grid's columns or rows. A change
// confined to a square of 5 t cells (a clock's digits, a cursor, a pointer) is none: by the cells
// always, and by the hash on a nearly flat screen, where a large clock's digits alone can flip
// more bits than the nearly-flat rule forgives.
//
// At the default 4 that is 48 cells across 20 columns (80 pixels of a 1920 x 1080 screen), about
// 14 characters of a terminal's smallest common font. Measured on screenshots of xterm and foot
// under openbox and sway at 1920 x 1080, and on the generated screens of FrameChangeTests: a line
// of 20 characters typed changes 68 cells or more across 29 columns or more, a page thousands;
// a panel clock whose six digits all changed changes 22 to 35 cells across 12 to 15 columns, a
// blinking cursor 8 to 15 cells and a moved mouse pointer 13 to 26. A large clock (24 points)
// changes 61 cells when its minute changes, but within 14 columns. A higher threshold keeps fewer
// frames by both measures.
//
// A change is large when its cells span more than 10 t of the grid's rows (40 at the default, 160
// pixels of a 1080-line screen: twelve lines of a 13-pixel terminal font), or its hash distance is
// above 4 t (16): a new page, a listing, a window opened or closed, another application. Anything
// less (words typed, a line edited, a paragraph replaced) is small, and capture keeps it once the
// screen settles (Capture/SmallChangePacing.h) rather than every second of typing. Rows, not
// columns: lines of text stack down the screen, so rows count how many lines changed, whatever their
// length. Not the hash at t: on the screens of FrameChangeTests a page of a quarter-screen terminal
// moves it 2 bits, while 120 characters typed into a full-screen dark terminal move it 6 and 600
// characters 12 (33 rows); a window opened moves it 32. On a nearly flat screen only the rows tell
// size. Values.
#pragma once

#include <Capture/FrameMeasures.h>

#include <cstdint>
#include <vector>

namespace orvalen::capture {

struct FrameChange {
    static constexpr int kCellsPerThresholdStep = 12;
    static constexpr int kExtentPerThresholdStep = 5;
    static constexpr int kLargeRowsPerThresholdStep = 10;
    static constexpr int kLargeHashPerThresholdStep = 4;
    // The hash distance from a frame that has nothing to compare with: the first of a capture.
    static constexpr int kNothingToCompareDistance = 99;

    int hashDistance = 0;     // changeDistance() of the two hashes
    CellChange cells;         // changedCells() of the two grids
    bool nearlyFlat = false;  // either frame is nearly flat (FrameHash::isNearlyFlat())
    // The changed cells outside the display's busy ones (Capture/BusyCells.h): all of `cells` when
    // no cell is busy.
    CellChange cellsOutsideBusy = cells;

    static FrameChange between(const FrameMeasures& a, const FrameMeasures& b);
    // The same, with the cells that `busy` marks (BusyCells::mask()) left out of cellsOutsideBusy.
    static FrameChange between(const FrameMeasures& a, const FrameMeasures& b,
                               const std::vector<std::uint8_t>& busy);
    // What a frame is from nothing: kNothingToCompareDistance and no changed cells, so only a
    // threshold of 99 or more leaves a capture's first frame unstored.
    static FrameChange fromNothing() { return {kNothingToCompareDistance, {}, false, {}}; }

    // Whether this is a change under `threshold`: a negative one makes every frame a change, 0 any
    // difference at all.
    bool exceeds(std::int64_t threshold) const;
    // Whether anything outside the busy cells changed under `threshold`: exceeds() while no changed
    // cell is busy; otherwise the cells' rule on the cells outside them, without the hash, which the
    // busy cells move too (a video).
    bool exceedsOutsideBusy(std::int64_t threshold) const;
    // Whether this change is large under `threshold`, judged outside the busy cells (none when every
    // changed cell is busy): changed cells on more than
    // kLargeRowsPerThresholdStep x `threshold` rows, or a hash distance above
    // kLargeHashPerThresholdStep x `threshold` (a capture's first frame) between frames neither of
    // which is nearly flat, where no changed cell is busy. Every large change exceeds;
    // with a threshold of 0 or less every change is large (no change waits).
    bool isLarge(std::int64_t threshold) const;
};

}  // namespace orvalen::capture

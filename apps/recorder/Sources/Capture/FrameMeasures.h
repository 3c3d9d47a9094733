// FrameMeasures.h: what capture measures of a frame to tell whether a later one changed: its
// perceptual hash (with the offsets that tell noise on a nearly flat screen) and its 480 x 270 grey
// cells. A capture holds three, the frame at hand, the last one processed and the last one stored:
// about 130 KB each, their storage reused from frame to frame. Main actor, like its capture.
#pragma once

#include <Capture/BgraImage.h>
#include <Capture/CellGrid.h>
#include <Capture/PHash.h>

namespace orvalen::capture {

struct FrameMeasures {
    FrameHash hash;
    CellGrid cells;

    // Measures `frame` into this.
    void measure(const BgraImage& frame, const PHash& hasher);
};

}  // namespace orvalen::capture

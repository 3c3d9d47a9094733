// FrameMeasures.cpp: the two shrinks of a frame and its hash.
#include <Capture/FrameMeasures.h>

#include <Capture/ImageScaling.h>

namespace orvalen::capture {

void FrameMeasures::measure(const BgraImage& frame, const PHash& hasher) {
    hash = hasher.computeFrameHash(frame);
    shrinkToCells(frame, cells);
}

}  // namespace orvalen::capture

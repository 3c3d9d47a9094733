// ImageScaling.h: the shrinks every captured frame goes through. halveBgra() turns a monitor's
// pixels into the half-size frame the recorder keeps; shrinkToGrey() makes the 32 x 32 grey bitmap
// of the perceptual hash and shrinkToCells() the 480 x 270 grey cells that capture compares cell by
// cell. All average whole areas (box filter), so a frame's content, not one sampled pixel in four,
// decides the result. Pure functions; any thread.
#pragma once

#include <Capture/BgraImage.h>
#include <Capture/CellGrid.h>

#include <cstddef>
#include <cstdint>

namespace orvalen::capture {

// The image at half its width and height (integer division), each pixel the mean of a 2 x 2 block.
// `pixels` holds `heightPx` rows of `strideBytes` bytes, 4 bytes per pixel.
BgraImage halveBgra(const std::uint8_t* pixels, int widthPx, int heightPx, std::size_t strideBytes);

// The order of a screen's 32-bit pixels in memory. Compositors hand out any of these; halveBgra()
// averages each byte lane alone, so it halves them all, and arrangeAsBgra() then puts the half-size
// image's bytes in the order the rest of the capture reads.
enum class PixelByteOrder { bgrx, rgbx, xrgb, xbgr };

// Reorders every pixel of `image` in place into blue, green, red, fourth byte; bgrx leaves it as is.
void arrangeAsBgra(BgraImage& image, PixelByteOrder order);

// The image stretched (not cropped) into a 32 x 32 grey bitmap. Each grey pixel is the mean of the
// block of source pixels that falls into it, weighted by Rec. 601 luminance (0.299 R + 0.587 G +
// 0.114 B). An image smaller than 32 pixels on a side repeats its pixels. An empty image is black.
GreyBitmap shrinkToGrey(const BgraImage& image);

// The image stretched into CellGrid's 480 x 270 cells the same way, into `cells` (whose storage is
// reused from frame to frame).
void shrinkToCells(const BgraImage& image, CellGrid& cells);

}  // namespace orvalen::capture

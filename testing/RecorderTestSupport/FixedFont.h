// FixedFont.h: the two bitmap fonts of X11's "misc-fixed" family (public domain) that the tests draw
// screens with: 6 x 13, xterm's default and the smallest terminal font in common use (the fewest
// pixels a line of text can change), and 9 x 15, the size of a panel clock's digits at 1920 x 1080.
// Printable ASCII only; anything else draws as a space. Constants; any thread.
#pragma once

namespace orvalen::testing {

struct FixedFont {
    int widthPx;
    int heightPx;
    // One entry per character from ' ' to '~': the rows top to bottom, each as hexadecimal digits
    // whose most significant used bit is the leftmost pixel.
    const char* const* glyphRows;

    // Whether the pixel at (x, y) of character `c`'s cell is ink.
    bool ink(char c, int x, int y) const;
};

extern const FixedFont kTerminalFont;  // 6 x 13
extern const FixedFont kPanelFont;     // 9 x 15

}  // namespace orvalen::testing

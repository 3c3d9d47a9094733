// DesktopPicture.h: a desktop drawn for capture tests at a monitor's full size: a background, a
// panel with a clock, terminal windows of text in a bitmap font (dark or light), a text cursor and
// a mouse pointer. The same picture serves the capture's decision tests (as the half-size frame
// the X11 capture delivers), the X11 tests (painted onto Xvfb's root window) and the Wayland tests
// (as the compositor's background). Deterministic; one thread.
#pragma once

#include <Capture/BgraImage.h>
#include <RecorderTestSupport/FixedFont.h>
#include <RecorderTestSupport/JpegPixels.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::testing {

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

struct TerminalTheme {
    Colour foreground;
    Colour background;
};
inline constexpr TerminalTheme kDarkTerminal{{0xc8, 0xc8, 0xc8}, {0x1e, 0x1e, 0x1e}};
inline constexpr TerminalTheme kLightTerminal{{0x00, 0x00, 0x00}, {0xff, 0xff, 0xff}};

// A terminal window: a title bar over a grid of `columns` x `rows` character cells of kTerminalFont,
// its top-left corner at (x, y).
struct TerminalWindow {
    static constexpr int kTitleBarPx = 20;
    int x = 0;
    int y = 0;
    int columns = 80;
    int rows = 24;
    TerminalTheme theme = kDarkTerminal;
    std::vector<std::string> lines;  // from the top; longer ones are cut at `columns`
    // The block cursor's cell (column, row), when it shows.
    std::optional<std::pair<int, int>> cursor;

    int widthPx() const { return columns * kTerminalFont.widthPx; }
    int heightPx() const { return kTitleBarPx + rows * kTerminalFont.heightPx; }
};

class DesktopPicture {
public:
    static constexpr int kPanelPx = 24;

    DesktopPicture(int widthPx, int heightPx, Colour background);

    DesktopPicture& fill(int x0, int y0, int x1, int y1, Colour colour);
    // `characters` in `font`, each pixel drawn `scale` times as wide and tall, the first cell's
    // top-left corner at (x, y).
    DesktopPicture& text(int x, int y, const std::string& characters, const FixedFont& font, Colour colour,
                         int scale = 1);
    // A panel along the top in `colour`, with `left` at its left end and `right` (a clock) at its
    // right end, in white kPanelFont at `scale`; kPanelPx tall, or taller for a large font.
    DesktopPicture& panel(Colour colour, const std::string& left, const std::string& right, int scale = 1);
    DesktopPicture& terminal(const TerminalWindow& window);
    // A mouse pointer: an arrow `heightPx` tall, black with a white outline, its tip at (x, y).
    DesktopPicture& pointer(int x, int y, int heightPx);

    const RgbPixels& pixels() const { return pixels_; }
    // The picture as the X11 capture delivers it: BGRX at half size.
    capture::BgraImage halvedFrame() const;

private:
    RgbPixels pixels_;
};

// `count` lines of a directory listing as `ls -la` prints it, different for every `seed`: the
// lines a terminal shows in the tests.
std::vector<std::string> listingLines(int seed, int count);
// "hh:mm:ss" of `seconds` after midnight.
std::string clockText(int seconds);

}  // namespace orvalen::testing

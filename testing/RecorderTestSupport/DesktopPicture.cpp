// DesktopPicture.cpp: rectangles and bitmap glyphs on an RGB canvas, and the listings and clock
// texts the tests show.
#include <RecorderTestSupport/DesktopPicture.h>

#include <Capture/ImageScaling.h>

#include <algorithm>
#include <bit>
#include <cstdio>

namespace orvalen::testing {

DesktopPicture::DesktopPicture(int widthPx, int heightPx, Colour background)
    : pixels_{widthPx, heightPx,
              std::vector<std::uint8_t>(static_cast<std::size_t>(widthPx) * heightPx * 3)} {
    fill(0, 0, widthPx, heightPx, background);
}

DesktopPicture& DesktopPicture::fill(int x0, int y0, int x1, int y1, Colour colour) {
    pixels_.fill(std::max(x0, 0), std::max(y0, 0), std::min(x1, pixels_.widthPx),
                 std::min(y1, pixels_.heightPx), colour);
    return *this;
}

DesktopPicture& DesktopPicture::text(int x, int y, const std::string& characters, const FixedFont& font,
                                     Colour colour, int scale) {
    for (const char c : characters) {
        for (int row = 0; row < font.heightPx; ++row) {
            for (int column = 0; column < font.widthPx; ++column) {
                if (font.ink(c, column, row)) {
                    fill(x + column * scale, y + row * scale, x + (column + 1) * scale, y + (row + 1) * scale,
                         colour);
                }
            }
        }
        x += font.widthPx * scale;
    }
    return *this;
}

DesktopPicture& DesktopPicture::panel(Colour colour, const std::string& left, const std::string& right,
                                      int scale) {
    constexpr Colour kWhite{0xff, 0xff, 0xff};
    const int heightPx = std::max(kPanelPx, kPanelFont.heightPx * scale + 6);
    const int textY = (heightPx - kPanelFont.heightPx * scale) / 2;
    fill(0, 0, pixels_.widthPx, heightPx, colour);
    text(6, textY, left, kPanelFont, kWhite, scale);
    const int rightWidthPx = static_cast<int>(right.size()) * kPanelFont.widthPx * scale;
    return text(pixels_.widthPx - 6 - rightWidthPx, textY, right, kPanelFont, kWhite, scale);
}

DesktopPicture& DesktopPicture::terminal(const TerminalWindow& window) {
    constexpr Colour kTitleBar{0x4a, 0x6d, 0x8c};
    fill(window.x, window.y, window.x + window.widthPx(), window.y + TerminalWindow::kTitleBarPx, kTitleBar);
    const int top = window.y + TerminalWindow::kTitleBarPx;
    fill(window.x, top, window.x + window.widthPx(), window.y + window.heightPx(), window.theme.background);
    for (int row = 0; row < window.rows && row < static_cast<int>(window.lines.size()); ++row) {
        const std::string& line = window.lines[static_cast<std::size_t>(row)];
        text(window.x, top + row * kTerminalFont.heightPx,
             line.substr(0, static_cast<std::size_t>(window.columns)), kTerminalFont,
             window.theme.foreground);
    }
    if (window.cursor) {
        const int x = window.x + window.cursor->first * kTerminalFont.widthPx;
        const int y = top + window.cursor->second * kTerminalFont.heightPx;
        fill(x, y, x + kTerminalFont.widthPx, y + kTerminalFont.heightPx, window.theme.foreground);
    }
    return *this;
}

DesktopPicture& DesktopPicture::pointer(int x, int y, int heightPx) {
    // The arrow widens down to four fifths of its height, then its tail narrows again.
    const int widthPx = heightPx * 62 / 100;
    const auto inside = [&](int column, int row) {
        if (column < 0 || row < 0 || row >= heightPx) {
            return false;
        }
        const int span =
            row < heightPx * 4 / 5 ? std::min(widthPx, row * 62 / 100 + 1) : (heightPx - row) * 9 / 10;
        return column < span;
    };
    for (int row = 0; row < heightPx; ++row) {
        for (int column = 0; column < widthPx; ++column) {
            if (!inside(column, row)) {
                continue;
            }
            const bool edge = !inside(column - 1, row) || !inside(column + 1, row) ||
                              !inside(column, row - 1) || !inside(column, row + 1);
            const Colour colour = edge ? Colour{0xff, 0xff, 0xff} : Colour{0, 0, 0};
            fill(x + column, y + row, x + column + 1, y + row + 1, colour);
        }
    }
    return *this;
}

capture::BgraImage DesktopPicture::halvedFrame() const {
    // One four-byte store a pixel (blue, green, red, X in memory order on this little-endian
    // machine), through pointers: a sanitizer build checks each access, and a frame is two million
    // pixels.
    static_assert(std::endian::native == std::endian::little);
    const std::size_t pixelCount = static_cast<std::size_t>(pixels_.widthPx) * pixels_.heightPx;
    std::vector<std::uint32_t> bgrx(pixelCount);
    const std::uint8_t* from = pixels_.rgb.data();
    std::uint32_t* to = bgrx.data();
    for (std::size_t pixel = 0; pixel < pixelCount; ++pixel, from += 3) {
        to[pixel] = 0xff000000U | std::uint32_t{from[0]} << 16 | std::uint32_t{from[1]} << 8 | from[2];
    }
    return capture::halveBgra(reinterpret_cast<const std::uint8_t*>(bgrx.data()), pixels_.widthPx,
                              pixels_.heightPx, static_cast<std::size_t>(pixels_.widthPx) * 4);
}

std::vector<std::string> listingLines(int seed, int count) {
    static constexpr const char* kSyllables[] = {"ar",  "bel", "con", "dat", "ex",  "fil", "gen", "hub",
                                                 "in",  "jet", "kit", "lib", "mod", "net", "or",  "pro",
                                                 "que", "run", "sys", "tex", "usr", "val", "web", "zip"};
    static constexpr const char* kExtensions[] = {".c", ".h", ".txt", ".json", ".py", ".md", "", ".so"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::uint32_t state = 2654435761U * static_cast<std::uint32_t>(seed + 1);
    const auto next = [&](std::uint32_t below) {
        state = state * 1664525U + 1013904223U;
        return (state >> 8) % below;
    };
    std::vector<std::string> lines;
    for (int line = 0; line < count; ++line) {
        std::string name;
        for (std::uint32_t syllable = 0, syllables = 2 + next(4); syllable < syllables; ++syllable) {
            name += kSyllables[next(24)];
        }
        name += kExtensions[next(8)];
        char text[160];
        std::snprintf(text, sizeof text, "%s %2u user user %9u %s %2u %02u:%02u %s",
                      next(3) == 0 ? "drwxr-xr-x" : "-rw-r--r--", 1 + next(12), next(2'000'000),
                      kMonths[next(12)], 1 + next(28), next(24), next(60), name.c_str());
        lines.emplace_back(text);
    }
    return lines;
}

std::string clockText(int seconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace orvalen::testing

// FrameChangeTests.cpp: the decision between two frames against a table of generated screen pairs
// at 1920 x 1080 (halved as the capture receives them): text that changes in terminals of every
// size on dark and light themes is a small change, a page, a window opened and the whole screen
// changed are large ones; a panel clock's digits, a blinking cursor and a moved pointer are none. Each pair's
// figures are printed, and the test holds both sides to a margin from the default threshold, so that a change
// to either measure that eats into it shows here first. Also: what the threshold means for both measures.
#include <Capture/FrameChange.h>

#include <RecorderTestSupport/DesktopPicture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace orvalen::capture {
namespace {

using testing::clockText;
using testing::Colour;
using testing::DesktopPicture;
using testing::kDarkTerminal;
using testing::kLightTerminal;
using testing::listingLines;
using testing::TerminalTheme;
using testing::TerminalWindow;

constexpr int kWidthPx = 1920;
constexpr int kHeightPx = 1080;
constexpr Colour kWallpaper{0x33, 0x66, 0x99};
constexpr Colour kPanel{0x22, 0x22, 0x22};
constexpr int kDefaultThreshold = 4;
// A change must pass the cells' threshold by 30 %, and no change stay 30 % below it.
constexpr double kMargin = 1.3;
constexpr int kTwelveThirtyFour = 12 * 3600 + 34 * 60;

// A terminal of about a quarter of the screen (xterm's 120 x 35), a small one (80 x 24), and one
// that fills the screen below the panel, each showing a listing and a prompt with the cursor.
TerminalWindow quarterTerminal(TerminalTheme theme, int listing = 0) {
    TerminalWindow window{200, 150, 120, 35, theme, listingLines(listing, 24), std::pair{2, 24}};
    window.lines.emplace_back("$ ");
    return window;
}
TerminalWindow smallTerminal(TerminalTheme theme, int listing = 0) {
    TerminalWindow window = quarterTerminal(theme, listing);
    window.x = 700;
    window.y = 300;
    window.columns = 80;
    window.rows = 24;
    window.lines.erase(window.lines.begin(), window.lines.begin() + 2);
    window.cursor = std::pair{2, 22};
    return window;
}
TerminalWindow fullTerminal(TerminalTheme theme, int listing = 0) {
    TerminalWindow window = quarterTerminal(theme, listing);
    window.x = 0;
    window.y = DesktopPicture::kPanelPx;
    window.columns = kWidthPx / testing::kTerminalFont.widthPx;
    window.rows = (kHeightPx - window.y - TerminalWindow::kTitleBarPx) / testing::kTerminalFont.heightPx;
    window.lines = listingLines(listing, window.rows - 1);
    window.lines.emplace_back("$ ");
    window.cursor = std::pair{2, window.rows - 1};
    return window;
}
TerminalWindow typed(TerminalWindow window, const std::string& text) {
    window.lines.back() += text;
    window.cursor->first += static_cast<int>(text.size());
    return window;
}
// `text` typed at the prompt, wrapped at 60 characters a line as a terminal wraps a long line.
TerminalWindow typedLines(TerminalWindow window, const std::string& text) {
    constexpr std::size_t kWrapAt = 60;
    window.lines.back() += text.substr(0, kWrapAt);
    for (std::size_t start = kWrapAt; start < text.size(); start += kWrapAt) {
        window.lines.push_back(text.substr(start, kWrapAt));
    }
    return window;
}
// A full-screen terminal with a short listing above its prompt, room below for typing.
TerminalWindow fullTerminalWithRoom(TerminalTheme theme) {
    TerminalWindow window = fullTerminal(theme);
    window.lines.resize(20);
    window.lines.emplace_back("$ ");
    window.cursor.reset();
    return window;
}
// `count` characters of prose.
std::string prose(std::size_t count) {
    const std::string sentence = "the quick brown fox jumps over the lazy dog while the build runs ";
    std::string text;
    while (text.size() < count) {
        text += sentence;
    }
    return text.substr(0, count);
}
TerminalWindow withoutCursor(TerminalWindow window) {
    window.cursor.reset();
    return window;
}
TerminalWindow withLines(TerminalWindow window, int first, int count, int listing) {
    const std::vector<std::string> replacement = listingLines(listing, count);
    for (int line = 0; line < count; ++line) {
        window.lines[static_cast<std::size_t>(first + line)] = replacement[static_cast<std::size_t>(line)];
    }
    return window;
}

// The desktop at `seconds` past midnight, with the windows given.
DesktopPicture desktop(int seconds, const std::vector<TerminalWindow>& windows = {},
                       Colour wallpaper = kWallpaper, int clockScale = 1) {
    DesktopPicture picture(kWidthPx, kHeightPx, wallpaper);
    picture.panel(kPanel, "Thu 24 Dec 2026", clockText(seconds), clockScale);
    for (const TerminalWindow& window : windows) {
        picture.terminal(window);
    }
    return picture;
}
DesktopPicture withPointer(DesktopPicture picture, int x, int y, int heightPx) {
    picture.pointer(x, y, heightPx);
    return picture;
}

// What a pair is to capture: no change, a small one (it waits for the screen to settle) or a large
// one (kept at once).
enum class Kind { none, small, large };
using enum Kind;

struct FramePair {
    const char* name;
    Kind kind;
    std::function<std::pair<DesktopPicture, DesktopPicture>()> pictures;
};

const std::vector<FramePair>& framePairs() {
    const int t = kTwelveThirtyFour + 56;
    static const std::vector<FramePair> pairs = {
        {"clock: one digit, bare desktop", none,
         [=] {
             return std::pair{desktop(t), desktop(t + 1)};
         }},
        {"clock: two digits (10 s)", none,
         [=] {
             return std::pair{desktop(kTwelveThirtyFour + 9), desktop(kTwelveThirtyFour + 10)};
         }},
        {"clock: three digits (a minute)", none,
         [=] {
             return std::pair{desktop(kTwelveThirtyFour + 59), desktop(kTwelveThirtyFour + 60)};
         }},
        {"clock: all six digits (hours)", none,
         [=] {
             return std::pair{desktop(t), desktop(21 * 3600 + 47 * 60 + 3)};
         }},
        {"large 18 x 30 clock: three digits (a minute)", none,
         [=] {
             return std::pair{desktop(kTwelveThirtyFour + 59, {}, kWallpaper, 2),
                              desktop(kTwelveThirtyFour + 60, {}, kWallpaper, 2)};
         }},
        {"clock: six digits over a terminal", none,
         [=] {
             const std::vector windows{quarterTerminal(kDarkTerminal)};
             return std::pair{desktop(t, windows), desktop(21 * 3600 + 47 * 60 + 3, windows)};
         }},
        {"cursor blinks, dark quarter terminal", none,
         [=] {
             return std::pair{desktop(t, {quarterTerminal(kDarkTerminal)}),
                              desktop(t, {withoutCursor(quarterTerminal(kDarkTerminal))})};
         }},
        {"cursor blinks, light small terminal", none,
         [=] {
             return std::pair{desktop(t, {smallTerminal(kLightTerminal)}),
                              desktop(t, {withoutCursor(smallTerminal(kLightTerminal))})};
         }},
        {"pointer (16 px) moves, bare desktop", none,
         [=] {
             return std::pair{withPointer(desktop(t), 1200, 700, 16), withPointer(desktop(t), 1290, 760, 16)};
         }},
        {"pointer (24 px) moves over a terminal", none,
         [=] {
             const DesktopPicture under = desktop(t, {quarterTerminal(kLightTerminal)});
             return std::pair{withPointer(under, 500, 300, 24), withPointer(under, 560, 340, 24)};
         }},
        {"20 characters typed, dark quarter terminal", small,
         [=] {
             const TerminalWindow window = quarterTerminal(kDarkTerminal);
             return std::pair{desktop(t, {window}), desktop(t + 4, {typed(window, "git log --oneline -5")})};
         }},
        {"20 characters typed, light quarter terminal", small,
         [=] {
             const TerminalWindow window = quarterTerminal(kLightTerminal);
             return std::pair{desktop(t, {window}), desktop(t + 4, {typed(window, "git log --oneline -5")})};
         }},
        {"20 characters typed, light small terminal", small,
         [=] {
             const TerminalWindow window = smallTerminal(kLightTerminal);
             return std::pair{desktop(t, {window}), desktop(t + 4, {typed(window, "grep -rn TODO src/ |")})};
         }},
        {"20 characters typed, dark full-screen terminal", small,
         [=] {
             const TerminalWindow window = fullTerminal(kDarkTerminal);
             return std::pair{desktop(t, {window}), desktop(t + 4, {typed(window, "make -j8 && ctest -j8")})};
         }},
        {"5 lines typed, dark full-screen terminal", small,
         [=] {
             const TerminalWindow window = fullTerminalWithRoom(kDarkTerminal);
             return std::pair{desktop(t, {window}), desktop(t + 60, {typedLines(window, prose(300))})};
         }},
        {"5 lines typed, light full-screen terminal", small,
         [=] {
             const TerminalWindow window = fullTerminalWithRoom(kLightTerminal);
             return std::pair{desktop(t, {window}), desktop(t + 60, {typedLines(window, prose(300))})};
         }},
        {"a line replaced, dark quarter terminal", small,
         [=] {
             const TerminalWindow window = quarterTerminal(kDarkTerminal);
             return std::pair{desktop(t, {window}), desktop(t + 4, {withLines(window, 10, 1, 7)})};
         }},
        {"a paragraph (5 lines), light quarter terminal", small,
         [=] {
             const TerminalWindow window = quarterTerminal(kLightTerminal);
             return std::pair{desktop(t, {window}), desktop(t + 4, {withLines(window, 5, 5, 8)})};
         }},
        {"a page, dark quarter terminal", large,
         [=] {
             return std::pair{desktop(t, {quarterTerminal(kDarkTerminal, 0)}),
                              desktop(t + 4, {quarterTerminal(kDarkTerminal, 1)})};
         }},
        {"a page, light quarter terminal", large,
         [=] {
             return std::pair{desktop(t, {quarterTerminal(kLightTerminal, 0)}),
                              desktop(t + 4, {quarterTerminal(kLightTerminal, 1)})};
         }},
        {"a page, dark small terminal", large,
         [=] {
             return std::pair{desktop(t, {smallTerminal(kDarkTerminal, 0)}),
                              desktop(t + 4, {smallTerminal(kDarkTerminal, 1)})};
         }},
        {"a window opened", large,
         [=] {
             return std::pair{desktop(t), desktop(t + 4, {smallTerminal(kLightTerminal)})};
         }},
        {"the whole screen: a full-screen page", large,
         [=] {
             return std::pair{desktop(t, {fullTerminal(kDarkTerminal, 0)}),
                              desktop(t + 4, {fullTerminal(kDarkTerminal, 1)})};
         }},
        {"the whole screen: another wallpaper", large,
         [=] {
             return std::pair{desktop(t), desktop(t + 4, {}, {0x5e, 0x81, 0x3c})};
         }},
    };
    return pairs;
}

FrameMeasures measured(const DesktopPicture& picture) {
    static const PHash hasher;
    FrameMeasures measures;
    measures.measure(picture.halvedFrame(), hasher);
    return measures;
}

TEST(FrameChange, GeneratedScreensAreChangedOrNotWithAMarginOnBothSides) {
    const int cellThreshold = kDefaultThreshold * FrameChange::kCellsPerThresholdStep;
    const int extentThreshold = kDefaultThreshold * FrameChange::kExtentPerThresholdStep;
    const int largeRows = kDefaultThreshold * FrameChange::kLargeRowsPerThresholdStep;
    const int largeHash = kDefaultThreshold * FrameChange::kLargeHashPerThresholdStep;
    std::printf("%-46s %8s %8s %8s %6s  %s\n", "frame pair (1920 x 1080)", "hamming", "cells", "extent",
                "rows", "decision");
    for (const FramePair& pair : framePairs()) {
        SCOPED_TRACE(pair.name);
        const auto [before, after] = pair.pictures();
        const FrameChange change = FrameChange::between(measured(after), measured(before));
        const Kind decided = !change.exceeds(kDefaultThreshold)  ? none
                             : change.isLarge(kDefaultThreshold) ? large
                                                                 : small;
        std::printf("%-46s %8d %8d %8d %6d  %s\n", pair.name, change.hashDistance, change.cells.cells,
                    change.cells.extent(), change.cells.rows,
                    decided == none    ? "unchanged"
                    : decided == small ? "small change"
                                       : "large change");
        EXPECT_EQ(decided, pair.kind);
        if (pair.kind != none) {
            EXPECT_GE(change.cells.cells, kMargin * cellThreshold);
            EXPECT_GE(change.cells.extent(), kMargin * extentThreshold);
        } else {
            EXPECT_TRUE(change.cells.cells <= cellThreshold / kMargin ||
                        change.cells.extent() <= extentThreshold / kMargin);
            EXPECT_LE(change.hashDistance, kDefaultThreshold);
        }
        if (pair.kind == small) {
            EXPECT_LE(change.cells.rows, largeRows / kMargin);
            EXPECT_LE(change.hashDistance, largeHash / kMargin);
        } else if (pair.kind == large) {
            EXPECT_TRUE(change.cells.rows >= kMargin * largeRows ||
                        change.hashDistance >= kMargin * largeHash);
        }
        const CellChange reversed = FrameChange::between(measured(before), measured(after)).cells;
        EXPECT_EQ(reversed.cells, change.cells.cells);
        EXPECT_EQ(reversed.extent(), change.cells.extent());
    }
}

// Both measures follow the one sensitivity setting: a higher threshold keeps fewer frames by each
// (the cells must pass both their count and their extent), a negative one keeps every frame and 0
// any difference at all; and a change within a small square is none on a nearly flat screen.
TEST(FrameChange, TheThresholdGovernsBothMeasures) {
    struct Case {
        FrameChange change;
        std::int64_t threshold;
        bool exceeds;
    };
    const Case cases[] = {
        {{4, {0, 0, 0}}, 4, false},
        {{5, {0, 0, 0}}, 4, true},
        {{0, {48, 30, 3}}, 4, false},
        {{0, {49, 30, 3}}, 4, true},
        {{0, {49, 20, 20}}, 4, false},
        {{0, {49, 3, 21}}, 4, true},
        {{4, {48, 30, 3}}, 4, false},
        {{0, {49, 30, 3}}, 5, false},
        {{0, {193, 81, 3}}, 16, true},
        {{0, {192, 81, 3}}, 16, false},
        {{0, {193, 80, 3}}, 16, false},
        {{0, {1, 1, 1}}, 0, true},
        {{1, {0, 0, 0}}, 0, true},
        {{0, {0, 0, 0}}, 0, false},
        {{0, {0, 0, 0}}, -1, true},
        {FrameChange::fromNothing(), 98, true},
        {FrameChange::fromNothing(), 99, false},
        // On a nearly flat screen the hash counts only for a change that reaches beyond a small
        // square: a large clock's digits flip its bits, a window opened reaches far.
        {{8, {61, 14, 7}, true}, 4, false},
        {{8, {61, 14, 7}, false}, 4, true},
        {{8, {61, 21, 7}, true}, 4, true},
        {{8, {20, 3, 21}, true}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "hamming " << c.change.hashDistance << ", cells " << c.change.cells.cells
                     << " across " << c.change.cells.extent() << ", threshold " << c.threshold);
        EXPECT_EQ(c.change.exceeds(c.threshold), c.exceeds);
    }
}

// A change is large by its rows or by a hash distance far above the threshold, both scaled by it; a
// threshold of 0 or less makes every change large.
TEST(FrameChange, LargeMeansManyRowsOrAFarHash) {
    struct Case {
        FrameChange change;
        std::int64_t threshold;
        bool large;
    };
    const Case cases[] = {
        {{0, {1813, 92, 33}}, 4, false},  // 600 characters typed into a full-screen terminal
        {{0, {2000, 92, 40}}, 4, false},
        {{0, {2000, 92, 41}}, 4, true},
        {{16, {200, 60, 10}}, 4, false},
        {{17, {200, 60, 10}}, 4, true},
        {{17, {0, 0, 0}}, 4, true},
        {{0, {2000, 92, 41}}, 5, false},
        {{4, {0, 0, 0}}, 4, false},            // no change at all is not a large one
        {{17, {20, 5, 5}, true}, 4, false},    // flat-screen noise within a small square
        {{40, {300, 90, 5}, true}, 4, false},  // a line typed on an empty black screen
        {{0, {49, 30, 1}}, 0, true},
        {{0, {0, 0, 0}}, -1, true},
        {FrameChange::fromNothing(), 4, true},
        {FrameChange::fromNothing(), 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "hamming " << c.change.hashDistance << ", cells " << c.change.cells.cells << " on "
                     << c.change.cells.rows << " rows, threshold " << c.threshold);
        EXPECT_EQ(c.change.isLarge(c.threshold), c.large);
    }
}

}  // namespace
}  // namespace orvalen::capture

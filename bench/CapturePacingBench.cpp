// CapturePacingBench.cpp: how many frames the real recorder keeps as a person works, and what they
// show, with the default settings, on X11 (a private Xvfb) and on Wayland (the tests' headless sway,
// the portal and PipeWire). Each case plays a desktop second by second (DesktopPicture: a dark or
// light terminal of about a quarter of a 1920 x 1080 screen, a panel clock, other applications), as
// the root window's picture on X11 and as a full-screen window of this program's on Wayland (sway's
// background would flash its default colour each time it changes), and then reads the frames
// the recorder kept. Each kept JPEG is matched to the second whose picture it shows (the fewest
// changed cells among the seconds around its time), so a case checks what was kept, not only how
// many:
//   Typing:         5 characters a second (a line every 60), 40 s bursts with 15 s pauses, 4
//                   minutes: at most 3 kept a minute, each burst's last line kept within a minute
//                   of its pause.
//   TypingToSwitch: 30 s of typing, then another application without a pause: the text typed just
//                   before the switch is kept, and the switch.
//   ListingsDark, ListingsLight: a new 24-line listing every 4 s: at least 10 of 12 kept.
//   Pages:          a page of `less` every 20 s: every page kept.
//   ClockAndCursor: a seconds clock on a flat screen and a blinking cursor for 2 minutes: at most
//                   one frame a minute.
//   OfficeHour:     an hour played in 10 minutes (bursts of typing with pauses, pages read, a build
//                   log scrolling, three application switches, a small video in a corner
//                   throughout): at most 4 kept a minute on average, every page and switch kept.
// A case that misses its mark ends with an error naming it; the counters give the figures. The
// screen changes once a second, as often as capture looks. Analysis is off (no runtime files).
// About 22 minutes a back end; run it alone:
//   flock /work/.bench.lock <build>/bin/bench/CapturePacingBench --benchmark_filter=X11
#include <Capture/FrameMeasures.h>
#include <Capture/PHash.h>

#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/DesktopPicture.h>
#include <RecorderTestSupport/DesktopXClient.h>
#include <RecorderTestSupport/HeadlessWaylandDesktop.h>
#include <RecorderTestSupport/JpegPixels.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvalen;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Colour;
using testing::DesktopPicture;
using testing::TerminalTheme;
using testing::TerminalWindow;

constexpr auto kFirstFrameTimeout = 60s;
constexpr Colour kWallpaper{0x33, 0x66, 0x99};
constexpr Colour kPanel{0x22, 0x22, 0x22};

// What one second of a case shows: its picture, and what of it matters to the checks (the typed
// text, the page, the application: not the clock, the cursor or the video).
struct Second {
    DesktopPicture picture;
    std::string content;
};

struct KeptFrame {
    double atSeconds = 0;  // when it was captured, from the case's start
    int shows = 0;         // the second whose picture it shows
};

struct Case {
    int seconds = 0;
    std::function<Second(int)> at;
    // Nullopt when the kept frames meet the case's mark; otherwise why not.
    std::function<std::optional<std::string>(const std::vector<KeptFrame>&, const std::vector<std::string>&)>
        judge;
};

// ---- The desktops ----------------------------------------------------------------------------

DesktopPicture desktopAt(int second, Colour wallpaper = kWallpaper) {
    DesktopPicture picture(1920, 1080, wallpaper);
    picture.panel(kPanel, "Thu 24 Dec 2026", testing::clockText(9 * 3600 + second));
    return picture;
}

// The quarter-screen terminal of the cases, `lines` above its prompt.
TerminalWindow quarterTerminal(TerminalTheme theme, std::vector<std::string> lines) {
    return TerminalWindow{200, 150, 120, 35, theme, std::move(lines), std::nullopt};
}

const std::string& prose() {
    static const std::string text = [] {
        const std::string sentence =
            "the capture keeps the state after each burst of typing and every page as soon as it shows ";
        std::string all;
        while (all.size() < 4000) {
            all += sentence;
        }
        return all;
    }();
    return text;
}

// `typed` characters at a prompt, wrapped at 60 characters a line, with the cursor after them
// (shown in even seconds: it blinks).
TerminalWindow typingTerminal(std::size_t typed, int second, TerminalTheme theme = testing::kDarkTerminal) {
    TerminalWindow window = quarterTerminal(theme, testing::listingLines(3, 4));
    const std::string text = "$ " + prose().substr(0, typed);
    for (std::size_t start = 0; start < text.size() || start == 0; start += 60) {
        window.lines.push_back(text.substr(start, 60));
    }
    if (second % 2 == 0) {
        window.cursor = std::pair{static_cast<int>(window.lines.back().size()),
                                  static_cast<int>(window.lines.size()) - 1};
    }
    return window;
}

// Characters typed by `second` in bursts of `burst` seconds at 5 a second, each followed by `pause`.
std::size_t typedBy(int second, int burst, int pause) {
    const int period = burst + pause;
    const int whole = second / period;
    const int inBurst = std::min(second % period, burst);
    return static_cast<std::size_t>(5 * (whole * burst + inBurst));
}

// Another application: a mail client's window over the whole screen below the panel.
DesktopPicture otherApplication(int second, int which) {
    DesktopPicture picture = desktopAt(second);
    picture.fill(0, DesktopPicture::kPanelPx, 1920, 1080, {0xf4, 0xf4, 0xf4});
    picture.fill(0, DesktopPicture::kPanelPx, 320, 1080, {0xdd, 0xe4, 0xee});
    const std::vector<std::string> lines = testing::listingLines(40 + which, 30);
    for (std::size_t line = 0; line < lines.size(); ++line) {
        picture.text(360, 60 + static_cast<int>(line) * 30, lines[line], testing::kTerminalFont,
                     {0x20, 0x20, 0x20}, 2);
    }
    return picture;
}

// A small video in the bottom-right corner, 256 x 144: bars that move every second.
void video(DesktopPicture& picture, int second) {
    constexpr int kX = 1920 - 256 - 16;
    constexpr int kY = 1080 - 144 - 16;
    picture.fill(kX, kY, kX + 256, kY + 144, {0x10, 0x10, 0x10});
    for (int bar = 0; bar < 8; ++bar) {
        const int x = kX + ((bar * 32 + second * 23) % 256);
        const auto tone = static_cast<std::uint8_t>((bar * 37 + second * 53) % 256);
        picture.fill(x, kY, std::min(x + 24, kX + 256), kY + 144,
                     {tone, static_cast<std::uint8_t>(255 - tone), 0x80});
    }
}

// ---- Running the recorder ----------------------------------------------------------------------

fs::path recorderProgram() {
    return executablePath().parent_path().parent_path() / "orvalen";
}

std::vector<std::string> keptRows(const testing::TemporaryHome& home) {
    try {
        return testing::queryRows(home.orvalenFolder() / "orvalen.db",
                                  "SELECT timestamp, image_path FROM frames ORDER BY timestamp");
    } catch (const std::exception&) {
        return {};
    }
}

capture::FrameMeasures measuredPicture(const DesktopPicture& picture) {
    static const capture::PHash hasher;
    capture::FrameMeasures measures;
    measures.measure(picture.halvedFrame(), hasher);
    return measures;
}

capture::FrameMeasures measuredJpeg(const fs::path& file) {
    static const capture::PHash hasher;
    const testing::RgbPixels pixels = testing::readJpeg(file);
    capture::BgraImage image{pixels.widthPx, pixels.heightPx,
                             std::vector<std::uint8_t>(pixels.rgb.size() / 3 * 4, 255)};
    for (std::size_t i = 0; i < pixels.rgb.size() / 3; ++i) {
        image.pixels[i * 4] = pixels.rgb[i * 3 + 2];
        image.pixels[i * 4 + 1] = pixels.rgb[i * 3 + 1];
        image.pixels[i * 4 + 2] = pixels.rgb[i * 3];
    }
    capture::FrameMeasures measures;
    measures.measure(image, hasher);
    return measures;
}

// Plays `c` on a desktop whose picture `show` sets, with the recorder running in `environment`;
// reports the figures and judges the kept frames.
// `idle` runs while the case waits (a window's events).
void play(
    benchmark::State& state, const Case& c, testing::EnvironmentOverrides environment,
    const std::function<void(const DesktopPicture&, int)>& show, const std::function<void()>& idle = [] {}) {
    const auto waitUntil = [&](std::chrono::system_clock::time_point deadline) {
        while (std::chrono::system_clock::now() < deadline) {
            idle();
            std::this_thread::sleep_for(std::min<std::chrono::system_clock::duration>(
                20ms, std::max<std::chrono::system_clock::duration>(
                          deadline - std::chrono::system_clock::now(), 0s)));
        }
    };
    testing::TemporaryHome home;
    environment["HOME"] = home.path().string();
    environment["ORVALEN_PATH_FOLDERS"] = (home.path() / "bin").string();
    environment["ORVALEN_ASSET_BASE_URL"] = "http://127.0.0.1:1/";
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
    // Each second's picture is drawn when it is shown (ten minutes of them would take gigabytes).
    std::vector<std::string> contents;
    for (int second = 0; second < c.seconds; ++second) {
        contents.push_back(c.at(second).content);
    }
    // Before the case: the bare desktop, whose frame the recorder keeps first and the case does not count.
    show(desktopAt(0), -1);
    testing::ChildProcess recorder({recorderProgram().string()}, environment);
    if (!testing::eventually(
            [&] {
                idle();
                return !keptRows(home).empty();
            },
            kFirstFrameTimeout)) {
        state.SkipWithError("the recorder kept no first frame");
        return;
    }
    waitUntil(std::chrono::system_clock::now() + 3s);  // the start-up's own work is done
    const std::size_t before = keptRows(home).size();
    const auto started = std::chrono::system_clock::now();
    for (int second = 0; second < c.seconds; ++second) {
        waitUntil(started + std::chrono::seconds(second));
        show(c.at(second).picture, second);
    }
    waitUntil(started + std::chrono::seconds(c.seconds));
    // What the recorder kept while the case played; what it keeps when it quits is not counted.
    std::vector<std::string> rows = keptRows(home);
    recorder.signal(SIGTERM);
    recorder.waitFor(10s);
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(before, rows.size())));

    std::vector<KeptFrame> kept;
    const double start = std::chrono::duration<double>(started.time_since_epoch()).count();
    for (const std::string& row : rows) {
        const std::size_t bar = row.find('|');
        KeptFrame frame;
        frame.atSeconds = std::stod(row.substr(0, bar)) - start;
        const capture::FrameMeasures measures = measuredJpeg(row.substr(bar + 1));
        // The second it shows: among those around its time, the one whose picture differs least.
        const int around = static_cast<int>(frame.atSeconds);
        int fewest = -1;
        for (int second = std::max(0, around - 4); second <= std::min(c.seconds - 1, around + 1); ++second) {
            const capture::CellChange change =
                capture::changedCells(measures.cells, measuredPicture(c.at(second).picture).cells);
            if (fewest < 0 || change.cells < fewest) {
                fewest = change.cells;
                frame.shows = second;
            }
        }
        kept.push_back(frame);
        std::printf("  kept at %6.1f s: the screen of second %d (%s)\n", frame.atSeconds, frame.shows,
                    contents[static_cast<std::size_t>(frame.shows)].c_str());
    }
    state.counters["kept"] = static_cast<double>(kept.size());
    state.counters["kept_per_minute"] = static_cast<double>(kept.size()) * 60.0 / c.seconds;
    if (const std::optional<std::string> missed = c.judge(kept, contents)) {
        state.SkipWithError(missed->c_str());
    }
}

// ---- The cases -------------------------------------------------------------------------------

std::optional<std::string> atMostPerMinute(const std::vector<KeptFrame>& kept, int seconds,
                                           double perMinute) {
    const double rate = static_cast<double>(kept.size()) * 60.0 / seconds;
    if (rate > perMinute) {
        return std::to_string(kept.size()) + " frames kept in " + std::to_string(seconds) + " s: more than " +
               std::to_string(perMinute) + " a minute";
    }
    return std::nullopt;
}

// Whether a frame showing `content` was kept by `by` seconds from the start.
bool keptShowing(const std::vector<KeptFrame>& kept, const std::vector<std::string>& contents,
                 const std::string& content, double by) {
    return std::any_of(kept.begin(), kept.end(), [&](const KeptFrame& frame) {
        return contents[static_cast<std::size_t>(frame.shows)] == content && frame.atSeconds <= by;
    });
}

Case typing() {
    constexpr int kBurst = 40;
    constexpr int kPause = 15;
    constexpr int kSeconds = 240;
    Case c;
    c.seconds = kSeconds;
    c.at = [](int second) {
        const std::size_t typed = typedBy(second, kBurst, kPause);
        return Second{desktopAt(second).terminal(typingTerminal(typed, second)),
                      "typed " + std::to_string(typed)};
    };
    c.judge = [](const std::vector<KeptFrame>& kept, const std::vector<std::string>& contents) {
        if (auto tooMany = atMostPerMinute(kept, kSeconds, 3)) {
            return tooMany;
        }
        for (int pause = kBurst; pause < kSeconds; pause += kBurst + kPause) {
            const std::string last = "typed " + std::to_string(typedBy(pause, kBurst, kPause));
            if (!keptShowing(kept, contents, last, pause + 60.0)) {
                return std::optional<std::string>("the line typed before the pause at " +
                                                  std::to_string(pause) + " s was not kept within a minute");
            }
        }
        return std::optional<std::string>();
    };
    return c;
}

Case typingToSwitch() {
    constexpr int kSwitch = 30;
    Case c;
    c.seconds = 45;
    c.at = [](int second) {
        if (second >= kSwitch) {
            return Second{otherApplication(second, 0), "mail"};
        }
        const std::size_t typed = static_cast<std::size_t>(5 * second);
        return Second{desktopAt(second).terminal(typingTerminal(typed, second)),
                      "typed " + std::to_string(typed)};
    };
    c.judge = [](const std::vector<KeptFrame>& kept, const std::vector<std::string>& contents) {
        if (!keptShowing(kept, contents, "typed " + std::to_string(5 * (kSwitch - 1)), 45)) {
            return std::optional<std::string>("the text typed just before the switch was not kept");
        }
        if (!keptShowing(kept, contents, "mail", 45)) {
            return std::optional<std::string>("the switch was not kept");
        }
        return std::optional<std::string>();
    };
    return c;
}

Case listings(TerminalTheme theme) {
    Case c;
    c.seconds = 48;
    c.at = [theme](int second) {
        const int listing = second / 4;
        TerminalWindow window = quarterTerminal(theme, testing::listingLines(listing, 24));
        window.lines.emplace_back("$ ");
        if (second % 2 == 0) {
            window.cursor = std::pair{2, 24};
        }
        return Second{desktopAt(second).terminal(window), "listing " + std::to_string(listing)};
    };
    c.judge = [](const std::vector<KeptFrame>& kept, const std::vector<std::string>& contents) {
        int shown = 0;
        for (int listing = 0; listing < 12; ++listing) {
            shown += keptShowing(kept, contents, "listing " + std::to_string(listing), 48) ? 1 : 0;
        }
        return shown >= 10
                   ? std::optional<std::string>()
                   : std::optional<std::string>("only " + std::to_string(shown) + " of 12 listings kept");
    };
    return c;
}

// A page of `less` in the quarter terminal: 34 lines and its prompt line.
TerminalWindow pagerTerminal(int page, TerminalTheme theme) {
    TerminalWindow window = quarterTerminal(theme, testing::listingLines(100 + page, 34));
    window.lines.emplace_back(":");
    return window;
}

Case pages() {
    Case c;
    c.seconds = 120;
    c.at = [](int second) {
        const int page = second / 20;
        return Second{desktopAt(second).terminal(pagerTerminal(page, testing::kLightTerminal)),
                      "page " + std::to_string(page)};
    };
    c.judge = [](const std::vector<KeptFrame>& kept, const std::vector<std::string>& contents) {
        for (int page = 0; page < 6; ++page) {
            if (!keptShowing(kept, contents, "page " + std::to_string(page), 120)) {
                return std::optional<std::string>("page " + std::to_string(page) + " was not kept");
            }
        }
        return std::optional<std::string>();
    };
    return c;
}

Case clockAndCursor() {
    Case c;
    c.seconds = 120;
    c.at = [](int second) {
        DesktopPicture picture = desktopAt(second, {0x20, 0x30, 0x40});
        TerminalWindow window = quarterTerminal(testing::kDarkTerminal, {"$ "});
        if (second % 2 == 0) {
            window.cursor = std::pair{2, 0};
        }
        return Second{picture.terminal(window), "idle"};
    };
    c.judge = [](const std::vector<KeptFrame>& kept, const std::vector<std::string>&) {
        return atMostPerMinute(kept, 120, 1);
    };
    return c;
}

// An office hour in ten minutes, a video playing in a corner throughout:
//   0-100 typing in bursts (30 s, 20 s pause) | 100 switch to mail | 100-160 mail read
//   160 switch to the pager | 160-280 a page every 20 s | 280 switch to the build terminal
//   280-340 the build log scrolls, two lines a second | 340-600 typing in bursts.
Case officeHour() {
    Case c;
    c.seconds = 600;
    c.at = [](int second) {
        Second shown{desktopAt(second), ""};
        if (second < 100) {
            const std::size_t typed = typedBy(second, 30, 20);
            shown.picture.terminal(typingTerminal(typed, second));
            shown.content = "typed " + std::to_string(typed);
        } else if (second < 160) {
            shown.picture = otherApplication(second, 1);
            shown.content = "switch to mail";
        } else if (second < 280) {
            const int page = (second - 160) / 20;
            shown.picture.terminal(pagerTerminal(page, testing::kLightTerminal));
            shown.content = page == 0 ? "switch to the pager" : "page " + std::to_string(page);
        } else if (second < 340) {
            TerminalWindow window =
                quarterTerminal(testing::kDarkTerminal, testing::listingLines(200 + second, 34));
            shown.picture.terminal(window);
            shown.content = second == 280 ? "switch to the build" : "build log";
        } else {
            const std::size_t typed = typedBy(second - 340, 30, 20);
            shown.picture.terminal(typingTerminal(typed, second, testing::kLightTerminal));
            shown.content = "typed again " + std::to_string(typed);
        }
        video(shown.picture, second);
        return shown;
    };
    c.judge = [](const std::vector<KeptFrame>& kept, const std::vector<std::string>& contents) {
        if (auto tooMany = atMostPerMinute(kept, 600, 4)) {
            return tooMany;
        }
        for (const char* must :
             {"switch to mail", "switch to the pager", "page 1", "page 2", "page 3", "page 4", "page 5"}) {
            if (!keptShowing(kept, contents, must, 600)) {
                return std::optional<std::string>(std::string(must) + " was not kept");
            }
        }
        // The build's switch: its first screen, or a frame of the scrolling log once throttled.
        if (!keptShowing(kept, contents, "switch to the build", 600) &&
            !keptShowing(kept, contents, "build log", 600)) {
            return std::optional<std::string>("the switch to the build was not kept");
        }
        return std::optional<std::string>();
    };
    return c;
}

const std::vector<std::pair<const char*, std::function<Case()>>>& cases() {
    static const std::vector<std::pair<const char*, std::function<Case()>>> all = {
        {"Typing", typing},
        {"TypingToSwitch", typingToSwitch},
        {"ListingsDark", [] { return listings(testing::kDarkTerminal); }},
        {"ListingsLight", [] { return listings(testing::kLightTerminal); }},
        {"Pages", pages},
        {"ClockAndCursor", clockAndCursor},
        {"OfficeHour", officeHour},
    };
    return all;
}

// ---- The back ends -----------------------------------------------------------------------------

void onX11(benchmark::State& state, const std::function<Case()>& makeCase) {
    const Case c = makeCase();
    for (auto _ : state) {
        testing::XvfbServer server("1920x1080x24");
        testing::DesktopXClient desktop(server.display());
        testing::TemporaryHome busHome;
        play(state, c,
             {{"DISPLAY", server.display()},
              {"XDG_SESSION_TYPE", "x11"},
              {"WAYLAND_DISPLAY", std::nullopt},
              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (busHome.path() / "no-bus").string()}},
             [&](const DesktopPicture& picture, int) { desktop.paint(picture.pixels()); });
    }
}

// One Wayland desktop for every Wayland case, with a window of this program's that fills its output
// and shows the picture it is given (Qt on Wayland: one desktop a process).
class WaylandPictureWindow {
public:
    WaylandPictureWindow() {
        for (const auto& [name, value] : desktop_.sessionEnvironment()) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        application_ = std::make_unique<QApplication>(argc_, argv_);
        label_ = std::make_unique<QLabel>();
        label_->setScaledContents(true);
        label_->showFullScreen();
        pump();
    }
    testing::HeadlessWaylandDesktop& desktop() { return desktop_; }
    void show(const DesktopPicture& picture) {
        const testing::RgbPixels& pixels = picture.pixels();
        const QImage image(pixels.rgb.data(), pixels.widthPx, pixels.heightPx, pixels.widthPx * 3,
                           QImage::Format_RGB888);
        label_->setPixmap(QPixmap::fromImage(image.copy()));
        pump();
    }
    void pump() { QApplication::processEvents(); }

private:
    testing::HeadlessWaylandDesktop desktop_;
    int argc_ = 1;
    char name_[24] = "CapturePacingBench";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<QLabel> label_;
};

void onWayland(benchmark::State& state, const std::function<Case()>& makeCase) {
    if (const auto missing = testing::HeadlessWaylandDesktop::missingParts()) {
        state.SkipWithError(missing->c_str());
        return;
    }
    static WaylandPictureWindow window;
    const Case c = makeCase();
    for (auto _ : state) {
        play(
            state, c, window.desktop().sessionEnvironment(),
            [&](const DesktopPicture& picture, int) { window.show(picture); }, [&] { window.pump(); });
    }
}

const bool registered = [] {
    for (const auto& [name, makeCase] : cases()) {
        benchmark::RegisterBenchmark(
            (std::string("X11/") + name).c_str(),
            [makeCase = makeCase](benchmark::State& state) { onX11(state, makeCase); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            (std::string("Wayland/") + name).c_str(),
            [makeCase = makeCase](benchmark::State& state) { onWayland(state, makeCase); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();

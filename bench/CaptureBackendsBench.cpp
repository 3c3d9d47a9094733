// CaptureBackendsBench.cpp: the real recorder capturing a 1920x1080 monitor through each back end,
// in one run: X11 (a private Xvfb, MIT-SHM grabs once a second) and Wayland (the headless sway of
// the tests, the desktop portal and PipeWire, frames only when the screen changes). The screen is
// changed kChanges times, a second and a half apart, each time to a picture the perceptual hash
// keeps; the recorder's processor time from its first kept frame to its last (both the process's
// user and system time, idle ticks in between included) is divided by the frames kept. Resident
// memory is the recorder's at the end (VmRSS) and at its peak (VmHWM). Analysis is off (no runtime
// files), churn throttling is off: capture alone is measured. In the plain runs windows are drawn
// off screen; the "Desktop" runs are the recorder as a person has it, Qt on the desktop's own
// platform with the first run's Trust Console open on the screen (floating on sway, so that the
// changes stay in sight), and also report the resident memory once that window is closed again.
//
// ORVALEN_BENCH_RECORDER names another recorder program to measure (an older build, for a
// comparison in one run). Run it alone on a quiet machine:
//   flock /work/.bench.lock <build>/bin/bench/CaptureBackendsBench
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/DesktopXClient.h>
#include <RecorderTestSupport/HeadlessWaylandDesktop.h>
#include <RecorderTestSupport/JpegPixels.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace orvalen;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kChanges = 30;
constexpr auto kChangeInterval = 1500ms;
constexpr auto kKeptTimeout = 60s;

struct ProcessFigures {
    double cpuSeconds = 0;  // user + system
    double rssMiB = 0;
    double peakMiB = 0;
};

ProcessFigures figuresOf(pid_t pid) {
    ProcessFigures figures;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long user = 0;
    long long system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            user = std::stoll(field);
        } else if (index == 15) {
            system = std::stoll(field);
            break;
        }
    }
    figures.cpuSeconds = static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        const auto kib = [&line] { return std::stod(line.substr(line.find(':') + 1)) / 1024.0; };
        if (line.rfind("VmRSS:", 0) == 0) {
            figures.rssMiB = kib();
        } else if (line.rfind("VmHWM:", 0) == 0) {
            figures.peakMiB = kib();
        }
    }
    return figures;
}

std::size_t keptFrames(const testing::TemporaryHome& home) {
    try {
        return testing::queryRows(home.orvalenFolder() / "orvalen.db", "SELECT id FROM frames").size();
    } catch (const std::exception&) {
        return 0;
    }
}

fs::path recorderProgram() {
    if (const char* other = std::getenv("ORVALEN_BENCH_RECORDER"); other != nullptr && *other != '\0') {
        return other;
    }
    return executablePath().parent_path().parent_path() / "orvalen";
}

// How the recorder's window is shown: off screen, or on the desktop, where `console` does what
// the desktop needs to keep it in sight (once open) and closes it.
struct ConsoleOnDesktop {
    std::function<bool()> keepInSight;
    std::function<bool()> close;
};

// Runs the recorder in `environment`, waits for its first kept frame, makes `change(i)` for each of
// kChanges pictures and reports the recorder's figures over them.
void measure(benchmark::State& state, testing::TemporaryHome& home, testing::EnvironmentOverrides environment,
             const std::function<void(int)>& change,
             const std::optional<ConsoleOnDesktop>& console = std::nullopt) {
    environment["HOME"] = home.path().string();
    environment["ORVALEN_PATH_FOLDERS"] = (home.path() / "bin").string();
    environment["ORVALEN_ASSET_BASE_URL"] = "http://127.0.0.1:1/";
    environment["ORVALEN_CHURN_THRESHOLD"] = "3600";
    environment["QT_QPA_PLATFORM"] = console ? std::optional<std::string>() : std::string("offscreen");
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
    testing::ChildProcess recorder({recorderProgram().string()}, environment);
    if (console && !testing::eventually(console->keepInSight, kKeptTimeout)) {
        state.SkipWithError("the Trust Console did not open");
        return;
    }
    if (!testing::eventually([&] { return keptFrames(home) >= 1; }, kKeptTimeout)) {
        state.SkipWithError("the recorder kept no first frame");
        return;
    }
    std::this_thread::sleep_for(2s);  // the start-up's own work is done
    const std::size_t first = keptFrames(home);
    const ProcessFigures before = figuresOf(recorder.pid());
    for (int i = 0; i < kChanges; ++i) {
        change(i);
        std::this_thread::sleep_for(kChangeInterval);
    }
    const bool allKept = testing::eventually([&] { return keptFrames(home) >= first + kChanges; }, 10s);
    const ProcessFigures after = figuresOf(recorder.pid());
    const std::size_t kept = keptFrames(home) - first;
    if (console) {
        if (!console->close()) {
            state.SkipWithError("the Trust Console did not close");
        }
        std::this_thread::sleep_for(3s);
        state.counters["rss_MiB_console_closed"] = figuresOf(recorder.pid()).rssMiB;
    }
    recorder.signal(SIGTERM);
    recorder.waitFor(10s);
    // With the console open, part of each picture is behind it, and the window's own picture weighs in
    // the hash: not every change is one to keep.
    const bool enoughKept = console ? kept >= kChanges / 2 : allKept;
    if (!enoughKept || kept == 0) {
        state.SkipWithError(("only " + std::to_string(kept) + " of the changes were kept").c_str());
        return;
    }
    const double cpuMs = (after.cpuSeconds - before.cpuSeconds) * 1000.0;
    state.counters["kept_frames"] = static_cast<double>(kept);
    state.counters["cpu_ms_per_kept_frame"] = cpuMs / static_cast<double>(kept);
    // A compositor may send a half-drawn picture between two (sway's background program starting
    // over), which the recorder rightly keeps too: per change is the figure to compare as well.
    state.counters["cpu_ms_per_change"] = cpuMs / kChanges;
    state.counters["rss_MiB"] = after.rssMiB;
    state.counters["peak_rss_MiB"] = after.peakMiB;
}

// Two colours side by side, a different pair each time, so every picture is a change the hash keeps.
std::array<std::uint8_t, 3> colourOf(int i, int side) {
    return {static_cast<std::uint8_t>((i * 53 + side * 120) % 256),
            static_cast<std::uint8_t>((i * 97 + 40) % 256),
            static_cast<std::uint8_t>((i * 31 + side * 200) % 256)};
}

void x11Capture(benchmark::State& state, bool onDesktop) {
    for (auto _ : state) {
        testing::XvfbServer server("1920x1080x24");
        testing::DesktopXClient desktop(server.display());
        testing::TemporaryHome home;
        std::optional<ConsoleOnDesktop> console;
        if (onDesktop) {
            // No window manager: the window stays where Qt puts it, over part of the screen.
            console = ConsoleOnDesktop{
                [&] {
                    const std::vector<std::string> titles = desktop.viewableWindowTitles();
                    return std::find(titles.begin(), titles.end(), "Orvalen") != titles.end();
                },
                [&] { return desktop.closeWindowsTitled("Orvalen") == 1; }};
        }
        measure(
            state, home,
            {{"DISPLAY", server.display()},
             {"XDG_SESSION_TYPE", "x11"},
             {"WAYLAND_DISPLAY", std::nullopt},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}},
            [&](int i) {
                const bool sideBySide = i % 2 == 0;
                const auto [r0, g0, b0] = colourOf(i, 0);
                const auto [r1, g1, b1] = colourOf(i, 1);
                desktop.fill(0, 0, 1920, 1080, (r0 << 16) | (g0 << 8) | b0);
                desktop.fill(sideBySide ? 960 : 0, sideBySide ? 0 : 540, sideBySide ? 960 : 1920,
                             sideBySide ? 1080 : 540, (r1 << 16) | (g1 << 8) | b1);
            },
            console);
    }
}
BENCHMARK_CAPTURE(x11Capture, OffScreen, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(x11Capture, Desktop, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void waylandCapture(benchmark::State& state, bool onDesktop) {
    if (const auto missing = testing::HeadlessWaylandDesktop::missingParts()) {
        state.SkipWithError(missing->c_str());
        return;
    }
    for (auto _ : state) {
        testing::HeadlessWaylandDesktop desktop;
        testing::TemporaryHome home;
        std::vector<fs::path> pictures;
        for (int i = 0; i < kChanges; ++i) {
            testing::RgbPixels pixels{1920, 1080, std::vector<std::uint8_t>(1920 * 1080 * 3)};
            const bool sideBySide = i % 2 == 0;
            pixels.fill(0, 0, 1920, 1080, colourOf(i, 0));
            pixels.fill(sideBySide ? 960 : 0, sideBySide ? 0 : 540, 1920, 1080, colourOf(i, 1));
            pictures.push_back(desktop.sharedFolder() / ("picture-" + std::to_string(i) + ".jpg"));
            testing::writeJpeg(pictures.back(), pixels);
            fs::permissions(pictures.back(),
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        }
        testing::EnvironmentOverrides environment = desktop.sessionEnvironment();
        std::optional<ConsoleOnDesktop> console;
        if (onDesktop) {
            // sway tiles a new window over the whole output: floating in a corner, the background
            // stays in sight.
            if (!desktop.swaymsg({"for_window [app_id=orvalen] \"floating enable, resize set 640 400, move "
                                  "position 0 0\""})) {
                state.SkipWithError("sway took no window rule");
                return;
            }
            console = ConsoleOnDesktop{[&] {
                                           return desktop.swaymsg({"[app_id=orvalen]", "focus"});
                                       },
                                       [&] {
                                           return desktop.swaymsg({"[app_id=orvalen]", "kill"});
                                       }};
        }
        measure(
            state, home, environment,
            [&](int i) { desktop.setBackgroundImage(pictures[static_cast<std::size_t>(i)]); }, console);
    }
}
BENCHMARK_CAPTURE(waylandCapture, OffScreen, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(waylandCapture, Desktop, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

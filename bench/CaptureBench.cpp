// CaptureBench.cpp: the per-frame cost of capture on a 1920x1080 monitor, split by who does the
// work: the X server's shared-memory grab (under a private Xvfb, halving included, and the halving
// alone so the two can be told apart), our own per-frame work (halve, grey shrink, hash, cells and
// the three comparisons) that every delivered frame pays, and the JPEG encode that only kept frames
// pay. Frames come from a fixed
// seed, so runs compare across commits. Single-threaded: the goal is under 2 ms of our own work per
// 1080p display on one core, of which the cells' part under 1 ms.
#include <Capture/BusyCells.h>
#include <Capture/FrameChange.h>
#include <Capture/ImageScaling.h>
#include <Capture/JpegWriter.h>
#include <Capture/PHash.h>
#include <CaptureX11/ScreenCapture.xcb.adapter.h>

#include <OrvalenTestSupport/ChildProcess.h>

#include <benchmark/benchmark.h>

#include <optional>
#include <random>

namespace {

using namespace orvalen;

constexpr std::uint32_t kSeed = 20251217;

// A gradient with noise: neither flat (which any code handles fast) nor pure noise.
capture::BgraImage noisyGradient(int widthPx, int heightPx) {
    std::mt19937 random(kSeed);
    capture::BgraImage image{widthPx, heightPx,
                             std::vector<std::uint8_t>(static_cast<std::size_t>(widthPx) * heightPx * 4)};
    for (int y = 0; y < heightPx; ++y) {
        for (int x = 0; x < widthPx; ++x) {
            std::uint8_t* pixel = image.pixels.data() + (static_cast<std::size_t>(y) * widthPx + x) * 4;
            const unsigned noise = random() % 32;
            pixel[0] = static_cast<std::uint8_t>((x * 255 / widthPx + noise) % 256);
            pixel[1] = static_cast<std::uint8_t>((y * 255 / heightPx + noise) % 256);
            pixel[2] = static_cast<std::uint8_t>(((x + y) % 256 + noise) % 256);
            pixel[3] = 255;
        }
    }
    return image;
}

void xServerGrabAndHalveOf1080pMonitor(benchmark::State& state) {
    testing::XvfbServer server("1920x1080x24");
    platform::XcbScreenCapture screen(server.display());
    const capture::DisplayInfo display = screen.listDisplays().front();
    if (display.widthPx != 1920 || display.heightPx != 1080) {
        state.SkipWithError("the Xvfb monitor is not 1920x1080");
        return;
    }
    for (auto _ : state) {
        std::optional<capture::BgraImage> frame = screen.grab(display.id);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(xServerGrabAndHalveOf1080pMonitor)->Unit(benchmark::kMillisecond)->UseRealTime();

void halveOf1080pFrame(benchmark::State& state) {
    const capture::BgraImage full = noisyGradient(1920, 1080);
    for (auto _ : state) {
        capture::BgraImage half = capture::halveBgra(full.pixels.data(), 1920, 1080, full.strideBytes());
        benchmark::DoNotOptimize(half.pixels.data());
    }
}
BENCHMARK(halveOf1080pFrame)->Unit(benchmark::kMicrosecond);

void greyShrinkAndHashOfHalfFrame(benchmark::State& state) {
    const capture::BgraImage half = noisyGradient(960, 540);
    const capture::PHash hasher;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hasher.compute(half));
    }
}
BENCHMARK(greyShrinkAndHashOfHalfFrame)->Unit(benchmark::kMicrosecond);

// What comparing cells adds to each delivered frame of a 1080p display: the shrink to 480 x 270
// cells, the comparisons with the last processed and the last stored frame, and keeping the frame's
// measures as the next one's last processed (into storage that the capture reuses).
void cellShrinkAndComparisonsOfHalfFrame(benchmark::State& state) {
    const capture::BgraImage half = noisyGradient(960, 540);
    capture::CellGrid current;
    capture::CellGrid lastSeen;
    capture::shrinkToCells(noisyGradient(960, 540), lastSeen);
    const capture::CellGrid kept = lastSeen;
    int changed = 0;
    for (auto _ : state) {
        capture::shrinkToCells(half, current);
        changed = capture::changedCells(current, lastSeen).cells + capture::changedCells(current, kept).cells;
        lastSeen = current;
        benchmark::DoNotOptimize(changed);
    }
    state.counters["changedCells"] = changed;
}
BENCHMARK(cellShrinkAndComparisonsOfHalfFrame)->Unit(benchmark::kMicrosecond);

// Everything of ours that each delivered frame of a 1080p display costs: the halving, both
// measures, the busy cells' history, and the comparisons with the last processed frame, the frame of
// the screen's last movement and the last stored frame. `waits`: the screen changes every frame (two
// frames by turns: every cell busy, so each comparison also counts the cells outside the busy ones)
// and a small change waits, so the capture holds the frame and its measures as well.
void perFrameWork(benchmark::State& state, bool waits) {
    const capture::BgraImage full = noisyGradient(1920, 1080);
    capture::BgraImage other = full;
    for (std::size_t i = 0; i < other.pixels.size(); i += 4) {
        other.pixels[i + 1] = static_cast<std::uint8_t>(255 - other.pixels[i + 1]);
    }
    const capture::PHash hasher;
    capture::FrameMeasures current;
    current.measure(capture::halveBgra(full.pixels.data(), 1920, 1080, full.strideBytes()), hasher);
    const std::uint64_t expected = current.hash.bits;
    std::optional<capture::FrameMeasures> lastSeen = current;
    const capture::FrameMeasures lastMoved = current;
    const capture::FrameMeasures kept = current;
    capture::BusyCells busy;
    capture::BgraImage waitingImage;
    capture::FrameMeasures waitingMeasures;
    bool odd = false;
    for (auto _ : state) {
        const capture::BgraImage& shown = waits && (odd = !odd) ? other : full;
        capture::BgraImage half = capture::halveBgra(shown.pixels.data(), 1920, 1080, shown.strideBytes());
        current.measure(half, hasher);
        busy.observe(current.cells, lastSeen->cells);
        const capture::FrameChange moved = capture::FrameChange::between(current, *lastSeen, busy.mask());
        const capture::FrameChange sinceMovement =
            capture::FrameChange::between(current, lastMoved, busy.mask());
        const capture::FrameChange sinceKept = capture::FrameChange::between(current, kept, busy.mask());
        lastSeen = current;
        if (!waits && (current.hash.bits != expected || moved.exceeds(0) || sinceMovement.exceeds(0) ||
                       sinceKept.exceeds(0))) {
            state.SkipWithError("the same frame measured as changed");
            return;
        }
        benchmark::DoNotOptimize(moved.isLarge(4) || sinceMovement.isLarge(4) || sinceKept.isLarge(4));
        if (waits) {
            waitingImage = std::move(half);
            waitingMeasures = current;
            benchmark::DoNotOptimize(waitingImage.pixels.data());
        }
    }
    if (waits) {
        state.counters["waiting_frame_KiB"] =
            static_cast<double>(waitingImage.pixels.size() + waitingMeasures.cells.grey.size()) / 1024.0;
    }
}
void ourPerFrameWorkOf1080pDisplay(benchmark::State& state) {
    perFrameWork(state, false);
}
BENCHMARK(ourPerFrameWorkOf1080pDisplay)->Unit(benchmark::kMicrosecond);
void ourPerFrameWorkOf1080pDisplayWhileASmallChangeWaits(benchmark::State& state) {
    perFrameWork(state, true);
}
BENCHMARK(ourPerFrameWorkOf1080pDisplayWhileASmallChangeWaits)->Unit(benchmark::kMicrosecond);

void jpegEncodeOfHalfFrame(benchmark::State& state) {
    const capture::BgraImage half = noisyGradient(960, 540);
    capture::JpegWriter writer;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = writer.encode(half).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["jpegBytes"] = static_cast<double>(bytes);
}
BENCHMARK(jpegEncodeOfHalfFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

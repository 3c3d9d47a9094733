// PipelineHarness.cpp: the whole road of a frame, driven by hand. Migrates the database under
// $HOME/.orvalen, inserts frames through the capture's frame store, builds the analysis side through
// the recorder's own composition root (RecorderComponents: the stores, the real model bridge
// mlx_bridge.py through its adapter, the inference queue and the frame analyzer), and lets the
// analyzer work until no frame is waiting. Prints how many frames were analysed or given up and how
// many frames per second went through once the bridge was ready. With --gliner the analyzer also
// extracts entities with the GLiNER2 model of that folder and saves them through the SQLite entity
// store, and the figures include the extraction time per description.
//
// A test and measurement tool, built with the tests and never installed. It writes into $HOME's data
// folder, so point HOME at a scratch folder. The adapter launches $HOME/.orvalen/venv/bin/python3;
// --python links that path to an interpreter when nothing is there yet. Set ORVALEN_BRIDGE_PATH to
// testing/bridge_test_backend/bridge_test_backend.py to run the tests' backend instead of a model.
//
// Usage: PipelineHarness (--images <folder> | --generate <count> | --capture <count>)
//                        [--python <interpreter>] [--batch <frames>] [--max-cycles <count>]
//                        [--gliner <model folder>]
//   --images    every .jpg/.jpeg file of the folder, by name, becomes one frame
//   --generate  writes <count> distinct JPEG pictures into the frames folder and uses them
//   --capture   grabs the first monitor of $DISPLAY (an Xvfb server, say) <count> times
//   --gliner    a GLiNER2 model folder (config.json, tokenizer.json, weights) for entity extraction
// Exit status: 0 when no frame is left waiting, 1 otherwise, 2 for a usage error.
#include <Analysis/InferenceWorkerError.h>
#include <App/RecorderComponents.h>
#include <Capture/JpegWriter.h>
#include <Entities/GLiNEREntityExtractor.h>
#include <Foundation/Log.h>
#include <Foundation/Uuid.h>
#include <CaptureX11/ScreenCapture.xcb.adapter.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <Store/MigrationRunner.h>

#include <OrvalenFoundation/EnvironmentValue.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/IsoTime.h>
#include <OrvalenSQLiteSupport/Statement.h>

#include <asio.hpp>
#include <sqlite3.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Options {
    std::optional<fs::path> imagesFolder;
    int generateCount = 0;
    int captureCount = 0;
    std::optional<fs::path> python;
    std::optional<std::int32_t> batchSize;
    int maxCycles = 1000;
    std::optional<fs::path> glinerFolder;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "PipelineHarness: " << problem << "\n"
              << "usage: PipelineHarness (--images <folder> | --generate <count> | --capture <count>)"
                 " [--python <interpreter>] [--batch <frames>] [--max-cycles <count>]"
                 " [--gliner <model folder>]\n";
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            usage("missing value after " + name);
        }
        const std::string value = argv[++i];
        const auto number = parseInteger(value);
        const bool count = number && *number > 0 && *number <= 100'000;
        if (name == "--images") {
            options.imagesFolder = value;
        } else if (name == "--python") {
            options.python = value;
        } else if (name == "--gliner") {
            // A folder, never a hub repository id: the harness measures local work only.
            if (!fs::is_directory(value)) {
                usage("--gliner " + value + " is not a folder");
            }
            options.glinerFolder = fs::absolute(value);
        } else if (name == "--generate" && count) {
            options.generateCount = static_cast<int>(*number);
        } else if (name == "--capture" && count) {
            options.captureCount = static_cast<int>(*number);
        } else if (name == "--batch" && count) {
            options.batchSize = static_cast<std::int32_t>(*number);
        } else if (name == "--max-cycles" && count) {
            options.maxCycles = static_cast<int>(*number);
        } else {
            usage("bad option " + name + " " + value);
        }
    }
    const int sources = (options.imagesFolder ? 1 : 0) + (options.generateCount > 0 ? 1 : 0) +
                        (options.captureCount > 0 ? 1 : 0);
    if (sources != 1) {
        usage("give one of --images, --generate and --capture");
    }
    return options;
}

struct FrameImage {
    fs::path path;
    int widthPx = 0;
    int heightPx = 0;
};

fs::path numberedFile(const fs::path& folder, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05d.jpg", number);
    return folder / name;
}

// 320 x 180 gradients whose colours depend on the frame's number: every frame a different picture.
std::vector<FrameImage> generatedImages(int count, const fs::path& folder) {
    capture::JpegWriter writer;
    std::vector<FrameImage> images;
    for (int number = 1; number <= count; ++number) {
        capture::BgraImage image{320, 180, {}};
        image.pixels.resize(image.strideBytes() * static_cast<std::size_t>(image.heightPx));
        for (int y = 0; y < image.heightPx; ++y) {
            for (int x = 0; x < image.widthPx; ++x) {
                std::uint8_t* pixel =
                    &image.pixels[static_cast<std::size_t>(y) * image.strideBytes() +
                                  static_cast<std::size_t>(x) * capture::BgraImage::kBytesPerPixel];
                pixel[0] = static_cast<std::uint8_t>((x + number * 37) % 256);
                pixel[1] = static_cast<std::uint8_t>((y + number * 91) % 256);
                pixel[2] = static_cast<std::uint8_t>((number * 53) % 256);
            }
        }
        images.push_back({numberedFile(folder, number), image.widthPx, image.heightPx});
        writer.write(image, images.back().path);
    }
    return images;
}

// Grabs of the first monitor of $DISPLAY, as the capture takes them (half size).
std::vector<FrameImage> capturedImages(int count, const fs::path& folder) {
    platform::XcbScreenCapture screen;
    const std::vector<capture::DisplayInfo> displays = screen.listDisplays();
    if (displays.empty()) {
        throw std::runtime_error("the X display has no monitor");
    }
    capture::JpegWriter writer;
    std::vector<FrameImage> images;
    for (int number = 1; number <= count; ++number) {
        const std::optional<capture::BgraImage> image = screen.grab(displays.front().id);
        if (!image) {
            throw std::runtime_error("the monitor vanished while it was captured");
        }
        images.push_back({numberedFile(folder, number), image->widthPx, image->heightPx});
        writer.write(*image, images.back().path);
    }
    return images;
}

// Every .jpg and .jpeg file of the folder, by name, with the size its header gives.
std::vector<FrameImage> folderImages(const fs::path& folder) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".jpg" || extension == ".jpeg")) {
            paths.push_back(fs::absolute(entry.path()));
        }
    }
    std::sort(paths.begin(), paths.end());
    tjhandle decompressor = tjInitDecompress();
    std::vector<FrameImage> images;
    for (const fs::path& path : paths) {
        std::ifstream file(path, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colourspace = 0;
        if (tjDecompressHeader3(decompressor, bytes.data(), bytes.size(), &width, &height, &subsampling,
                                &colourspace) != 0) {
            tjDestroy(decompressor);
            throw std::runtime_error(path.string() + " is not a JPEG file");
        }
        images.push_back({path, width, height});
    }
    tjDestroy(decompressor);
    return images;
}

std::vector<FrameImage> frameImages(const Options& options, const fs::path& dataFolder) {
    if (options.imagesFolder) {
        return folderImages(*options.imagesFolder);
    }
    const fs::path folder = dataFolder / "frames" / "harness";
    fs::create_directories(folder);
    return options.captureCount > 0 ? capturedImages(options.captureCount, folder)
                                    : generatedImages(options.generateCount, folder);
}

// Frames one second apart, ending now, in the order of the images.
void insertFrames(store::FrameStore& frames, const std::vector<FrameImage>& images) {
    const double now = systemClock().secondsSince1970();
    for (std::size_t i = 0; i < images.size(); ++i) {
        store::FrameMetadata frame;
        frame.id = makeUuid();
        frame.displayId = "1";
        frame.timestamp = std::floor(now) - static_cast<double>(images.size() - i);
        frame.capturedAt = formatIsoUtc(std::chrono::system_clock::time_point(
            std::chrono::seconds(static_cast<std::int64_t>(frame.timestamp))));
        frame.imagePath = images[i].path.string();
        frame.phash = "0";
        frame.width = images[i].widthPx;
        frame.height = images[i].heightPx;
        frames.insertFrame(frame);
    }
}

// Times every extraction call the analyzer makes, for the figure per description.
class TimedExtraction final : public entities::EntityExtractionPort {
public:
    explicit TimedExtraction(entities::EntityExtractionPort& extractor) : extractor_(extractor) {}

    asio::awaitable<bool> isReady() override { return extractor_.isReady(); }
    asio::awaitable<std::vector<std::vector<entities::ExtractedEntity>>> extract(
        std::vector<std::string> texts) override {
        const std::size_t count = texts.size();
        const auto started = std::chrono::steady_clock::now();
        auto lists = co_await extractor_.extract(std::move(texts));
        const std::lock_guard lock(mutex_);
        elapsed_ += std::chrono::steady_clock::now() - started;
        descriptions_ += count;
        co_return lists;
    }

    // "<n> descriptions in <s> s, <ms> ms per description", for the summary line.
    std::string summary() const {
        const std::lock_guard lock(mutex_);
        const double seconds = std::chrono::duration<double>(elapsed_).count();
        char text[128];
        std::snprintf(text, sizeof text, "%zu descriptions in %.3f s, %.1f ms per description", descriptions_,
                      seconds, descriptions_ > 0 ? seconds * 1000 / static_cast<double>(descriptions_) : 0.0);
        return text;
    }

private:
    entities::EntityExtractionPort& extractor_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::duration elapsed_{};  // guarded by mutex_
    std::size_t descriptions_ = 0;                   // guarded by mutex_
};

// The queue asks the policy only in its demand loops, which the harness does not use: it calls the
// analyzer back to back, so the figure measures the road itself and not the pacing.
class UnpacedPolicy final : public capture::EnergyPolicyProtocol {
public:
    asio::awaitable<capture::EnergyMode> currentMode() override {
        co_return capture::EnergyMode::performance;
    }
    asio::awaitable<capture::DemandRate> demandRate(capture::JobType) override {
        co_return capture::DemandRate::immediate();
    }
    asio::awaitable<capture::DemandRate::Seconds> maxIdleInterval(capture::JobType) override {
        co_return capture::DemandRate::Seconds(2);
    }
};

asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> waitUntilReady(analysis::InferenceQueue& queue, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!co_await queue.isWorkerReady()) {
        if (std::chrono::steady_clock::now() > deadline) {
            co_return false;
        }
        co_await pause(20ms);
    }
    co_return true;
}

struct RunSummary {
    int cycles = 0;
    int bridgeDeaths = 0;
    bool bridgeReady = false;
    double secondsToReady = 0;
    double analysisSeconds = 0;
};

asio::awaitable<RunSummary> drive(analysis::FrameAnalyzer& analyzer, analysis::InferenceQueue& queue,
                                  store::FrameStore& counter, int maxCycles) {
    RunSummary summary;
    const auto started = std::chrono::steady_clock::now();
    co_await queue.startWorkers();
    summary.bridgeReady = co_await waitUntilReady(queue, 60s);
    const auto ready = std::chrono::steady_clock::now();
    summary.secondsToReady = std::chrono::duration<double>(ready - started).count();
    while (summary.bridgeReady && summary.cycles < maxCycles && counter.pendingFrameCount() > 0) {
        ++summary.cycles;
        bool worked = false;
        bool bridgeDied = false;
        try {
            worked = co_await analyzer.produceWork();
        } catch (const analysis::InferenceWorkerError&) {
            bridgeDied = true;
        }
        if (bridgeDied) {
            // What the recorder's handler of a dead bridge does: close the circuit, so that the next
            // job's health check restarts the bridge at once.
            ++summary.bridgeDeaths;
            co_await queue.resetCircuitBreaker();
        }
        // After a death the next job's health check restarts the bridge; after a release (the bridge
        // still loading) the next job waits until it is ready.
        if (!worked && !bridgeDied && !co_await waitUntilReady(queue, 60s)) {
            break;
        }
    }
    summary.analysisSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ready).count();
    co_return summary;
}

template <typename T>
T runOn(Executor executor, asio::awaitable<T> body) {
    std::promise<T> result;
    asio::co_spawn(executor, std::move(body), [&](std::exception_ptr error, T value) {
        if (error) {
            result.set_exception(error);
        } else {
            result.set_value(std::move(value));
        }
    });
    return result.get_future().get();
}

void runOn(Executor executor, asio::awaitable<void> body) {
    std::promise<void> result;
    asio::co_spawn(executor, std::move(body), [&](std::exception_ptr error) {
        if (error) {
            result.set_exception(error);
        } else {
            result.set_value();
        }
    });
    result.get_future().get();
}

// How many frames ended in each state: analysed (1) and given up (2).
std::pair<std::int64_t, std::int64_t> settledCounts(const fs::path& databasePath) {
    sqlite3* handle = nullptr;
    std::pair<std::int64_t, std::int64_t> counts{0, 0};
    if (sqlite3_open_v2(databasePath.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlitesupport::Statement statement;
        if (statement.prepare(handle, "SELECT analyzed, COUNT(*) FROM frames GROUP BY analyzed") ==
            SQLITE_OK) {
            while (statement.step() == SQLITE_ROW) {
                const auto state = statement.columnInt64(0);
                if (state == 1) {
                    counts.first = statement.columnInt64(1);
                } else if (state == 2) {
                    counts.second = statement.columnInt64(1);
                }
            }
        }
    }
    sqlite3_close(handle);
    return counts;
}

int runHarness(const Options& options) {
    const fs::path dataFolder = orvalenDataFolder(processEnvironment());
    const fs::path databasePath = dataFolder / "orvalen.db";
    fs::create_directories(dataFolder);
    if (options.python) {
        const fs::path interpreter = dataFolder / "venv" / "bin" / "python3";
        if (!fs::exists(interpreter)) {
            fs::create_directories(interpreter.parent_path());
            fs::create_symlink(*options.python, interpreter);
        }
    }
    const auto migrations = store::MigrationRunner::resolveMigrationsDir();
    if (!migrations) {
        std::cerr << "PipelineHarness: no migrations folder beside the program\n";
        return 1;
    }
    store::MigrationRunner::run(databasePath.string(), *migrations);

    // The harness has no event loop: nothing it builds posts to the main actor, which never runs.
    testing::ManualMainActor mainActor;
    app::RecorderComponents components(mainActor, dataFolder);
    store::FrameStore& captureFrames = components.openCaptureStore();
    const std::vector<FrameImage> images = frameImages(options, dataFolder);
    insertFrames(captureFrames, images);
    log("[PipelineHarness] Inserted " + std::to_string(images.size()) + " frames");

    components.openObservationStore();
    components.openAnalyzerFrameStore();
    // Entity extraction only with a model folder, as in the recorder only with a GLiNER asset.
    std::optional<entities::GLiNEREntityExtractor> extractor;
    std::optional<TimedExtraction> timedExtraction;
    if (options.glinerFolder) {
        components.openEntityStore();
        extractor.emplace(options.glinerFolder->string());
        timedExtraction.emplace(*extractor);
    }
    app::AnalysisSettings settings;
    settings.entityExtractor = timedExtraction ? &*timedExtraction : nullptr;
    settings.model = (dataFolder / "models" / "harness").string();
    settings.batchSize =
        options.batchSize.value_or(analysis::FrameAnalyzer::batchSizeSetting(processEnvironment()));
    settings.energyPolicy = std::make_unique<UnpacedPolicy>();
    analysis::InferenceQueue& queue = components.buildAnalysis(std::move(settings));

    const RunSummary summary =
        runOn(components.executor(), drive(*components.analyzer(), queue, captureFrames, options.maxCycles));
    runOn(components.executor(), components.tearDownPipeline());

    const std::int64_t waiting = captureFrames.pendingFrameCount();
    captureFrames.close();
    const auto [analysed, givenUp] = settledCounts(databasePath);
    if (!summary.bridgeReady) {
        log("[PipelineHarness] The bridge did not become ready within 60 s");
        waitForLogWrites();
        return 1;
    }
    char figures[256];
    std::snprintf(
        figures, sizeof figures,
        "[PipelineHarness] Settled %lld of %zu frames (%lld analysed, %lld given up) in %.3f s after "
        "the bridge was ready (%.3f s): %.1f frames/s, %d cycles, %d bridge deaths",
        static_cast<long long>(analysed + givenUp), images.size(), static_cast<long long>(analysed),
        static_cast<long long>(givenUp), summary.analysisSeconds, summary.secondsToReady,
        summary.analysisSeconds > 0 ? static_cast<double>(analysed + givenUp) / summary.analysisSeconds : 0.0,
        summary.cycles, summary.bridgeDeaths);
    log(figures);
    if (timedExtraction) {
        log("[PipelineHarness] Entity extraction: " + timedExtraction->summary());
    }
    waitForLogWrites();
    return waiting == 0 ? 0 : 1;
}

}  // namespace
}  // namespace orvalen

int main(int argc, char** argv) {
    const orvalen::Options options = orvalen::parseOptions(argc, argv);
    try {
        return orvalen::runHarness(options);
    } catch (const std::exception& error) {
        std::cerr << "PipelineHarness: " << error.what() << "\n";
        return 1;
    }
}

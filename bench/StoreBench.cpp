// StoreBench.cpp: the store's hot paths on a real database file in a temporary home, migrated with
// the shipped migrations: one frame insert (every kept frame), the analyzer's claim of 5 frames from
// a table of 100,000 (every analysis cycle), and saving a batch of 5 observations (every analysed
// batch). Each benchmark checks its answer before timing, so a fast wrong result fails.
#include <Store/FrameStore.sqlite.adapter.h>
#include <Store/MigrationRunner.h>
#include <Store/ObservationStore.sqlite.adapter.h>

#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/RunBlocking.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

namespace {

using namespace orvalen::store;

// A migrated database in a fresh temporary home. Benchmarks live in <build>/bin/bench, one folder
// deeper than the programs, so the staged resources are found from the folder above.
struct BenchDatabase {
    orvalen::testing::TemporaryHome home;
    std::string path = (home.path() / ".orvalen" / "orvalen.db").string();
    BenchDatabase() {
        const auto migrations =
            orvalen::resourceFolderFor(orvalen::executablePath().parent_path()) / "migrations";
        MigrationRunner::run(path, migrations.string());
    }
    void exec(const std::string& sql) const {
        sqlite3* handle = nullptr;
        sqlite3_open(path.c_str(), &handle);
        sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(handle);
    }
};

FrameMetadata frame(std::int64_t n) {
    const std::string id = "F" + std::to_string(n);
    return {id,
            "1",
            "2025-03-07T14:05:09Z",
            1.7e9 + static_cast<double>(n),
            "/frames/" + id + ".jpg",
            "9f3a2b1c4d5e6f70",
            960,
            540};
}

void frameInsert(benchmark::State& state) {
    BenchDatabase database;
    SQLiteFrameStore store(database.path);
    std::int64_t n = 0;
    for (auto _ : state) {
        store.insertFrame(frame(n++));
    }
    if (store.totalFrameCount() != n) {
        state.SkipWithError("row count differs from the inserts");
    }
    store.close();
}
BENCHMARK(frameInsert)->Unit(benchmark::kMicrosecond);

// Arg 0: all 100,000 frames wait. Arg 1: only the 5 newest wait, the rest are analysed.
void claimFiveAmong100k(benchmark::State& state) {
    BenchDatabase database;
    database.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO frames (id, display_id, captured_at, timestamp, image_path, phash, width, height) "
        "SELECT 'F' || i, '1', '2025-03-07T14:05:09Z', 1.7e9 + i, '/frames/F' || i || '.jpg', 'abc', 960, "
        "540 FROM n");
    if (state.range(0) == 1) {
        database.exec("UPDATE frames SET analyzed = 1 WHERE timestamp < 1.7e9 + 99995");
    }
    SQLiteFrameStore store(database.path);
    const std::vector<DbFrame> claimed = store.claimFrames(5);
    const std::string firstExpected = state.range(0) == 1 ? "F99995" : "F0";
    if (store.totalFrameCount() != 100000 || claimed.size() != 5 || claimed.front().id != firstExpected) {
        state.SkipWithError("the claim did not return the 5 oldest waiting frames");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.claimFrames(5));
    }
    store.close();
}
BENCHMARK(claimFiveAmong100k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void saveObservationsBatchOfFive(benchmark::State& state) {
    BenchDatabase database;
    asio::io_context context;
    SQLiteObservationStore store(context.get_executor(), database.path);
    std::vector<FrameDescription> descriptions;
    for (int i = 0; i < 5; ++i) {
        descriptions.push_back({"Editing StoreBench.cpp in a code editor while a terminal runs the build",
                                "coding",
                                {"Code", "Terminal"},
                                {"benchmarks", "SQLite"},
                                VLMStats{"qwen2.5-vl-3b", 1200, 48, 950.5, 31.25, 2140, 5.5, 5},
                                i + 1});
    }
    std::int64_t n = 0;
    std::size_t saved = 0;
    for (auto _ : state) {
        std::vector<DbFrame> frames;
        for (int i = 0; i < 5; ++i) {
            const FrameMetadata f = frame(n++);
            frames.push_back(
                {f.id, f.displayId, f.capturedAt, f.timestamp, f.imagePath, f.phash, f.width, f.height, 0});
        }
        saved += orvalen::testing::runBlocking(context, store.saveObservations(frames, descriptions)).size();
    }
    if (saved != static_cast<std::size_t>(n)) {
        state.SkipWithError("not every observation was saved");
    }
    orvalen::testing::runBlocking(context, store.close());
}
BENCHMARK(saveObservationsBatchOfFive)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// SettingsFileBench.cpp: loading ~/.orvalen/.env with many keys, which the recorder does at launch
// before it can answer a signal. The time should grow in proportion to the keys: compare the
// per-key figure of the two sizes. Each run loads into the environment the program started with (put
// back untimed), and the last key's value is checked, so a load that skipped keys fails.
#include <Foundation/EnvFileLoader.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

void loadSettingsFileWithManyKeys(benchmark::State& state) {
    const auto keys = static_cast<int>(state.range(0));
    orvalen::testing::TemporaryHome home;
    std::string text;
    for (int i = 0; i < keys; ++i) {
        text += "ORVALEN_BENCH_KEY_" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    home.writeFile(".orvalen/.env", text);
    const std::string lastKey = "ORVALEN_BENCH_KEY_" + std::to_string(keys - 1);
    // The table the process started with, which the C library never frees.
    char** const startingEnvironment = environ;
    for (auto _ : state) {
        orvalen::loadEnvFile("~/.orvalen/.env");
        state.PauseTiming();
        const char* value = std::getenv(lastKey.c_str());
        if (value == nullptr || std::to_string(keys - 1) != value) {
            state.SkipWithError("the last key was not loaded");
            return;
        }
        environ = startingEnvironment;
        state.ResumeTiming();
    }
    // Seconds per key.
    state.counters["perKey"] =
        benchmark::Counter(static_cast<double>(keys),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(loadSettingsFileWithManyKeys)->Arg(3'000)->Arg(30'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

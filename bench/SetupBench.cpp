// SetupBench.cpp: what the runtime setup costs at each start of the recorder. One short command
// through PythonSetup::runProcess (the environment's set-up runs a handful: version query, import
// and version checks), which waits on the child's end rather than polling for it; and the query
// tool's sync check, two SHA-256 digests of the real orvalen-query built beside the benchmarks.
// Each benchmark checks its answer before timing, so a fast wrong result fails.
#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <Foundation/Sha256.h>
#include <Foundation/TaskClock.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/RunBlocking.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <Setup/CLIInstaller.h>
#include <Setup/PythonSetup.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace orvalen;
using namespace std::chrono_literals;

asio::awaitable<ProcessOutput> runEcho() {
    static SystemTaskClock clock;
    return setup::PythonSetup::runProcess({posixProcessSpawner(), clock}, "/bin/sh", {"-c", "echo ok"}, 60s);
}

// Launch, run, end and collect one command that prints a word and exits.
void shortCommand(benchmark::State& state) {
    asio::io_context context;
    if (testing::runBlocking(context, runEcho()).standardOutput != "ok\n") {
        state.SkipWithError("the command's output differs");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(testing::runBlocking(context, runEcho()));
    }
}
BENCHMARK(shortCommand)->Unit(benchmark::kMillisecond);

// The start-up's sync check: both files read and hashed.
void queryToolSyncCheck(benchmark::State& state) {
    // Benchmarks live in <build>/bin/bench; the query tool one folder up.
    const auto tool = executablePath().parent_path().parent_path() / "orvalen-query";
    const testing::TemporaryHome home;
    const auto copy = home.path() / "orvalen-query";
    std::filesystem::copy_file(tool, copy);
    if (setup::CLIInstaller::checkCLISync(tool, copy) != setup::CLISyncStatus::inSync()) {
        state.SkipWithError("the copy is not reported in sync");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(setup::CLIInstaller::checkCLISync(tool, copy));
    }
    state.SetBytesProcessed(state.iterations() * 2 *
                            static_cast<std::int64_t>(std::filesystem::file_size(tool)));
}
BENCHMARK(queryToolSyncCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

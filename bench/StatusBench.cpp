// StatusBench.cpp: the status figures' recurring costs and the first answer's text steps. The
// pipeline monitor samples every 2 s and the tray every 5 s, each one read of
// /proc/self/stat and one of the bridge's stat for the whole life of the recorder; this process
// stands in for the bridge. The first answer cleans a reply of at most 180 tokens and picks its
// evidence from a day of 5-minute moments (288). Every 2 s the monitor also encodes its snapshot and
// replaces the status file atomically (with its flush to disk); the menu derives its look after each
// change. Each result is checked before timing.
#include <Platform/ProcessUsageReader.proc.adapter.h>
#include <FirstQuestion/GeneratedAnswerSanitizer.h>
#include <Status/TrayPresentation.h>
#include <Status/ProcessSampler.h>
#include <FirstQuestion/RecentWorkEvidence.h>

#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenStatusFiles/PipelineSnapshot.h>

#include <benchmark/benchmark.h>

#include <filesystem>

#include <unistd.h>

namespace {

using namespace orvalen;

void sampleRecorderAndBridge(benchmark::State& state) {
    platform::ProcProcessUsageReader reader;
    status::ProcessSampler sampler(reader, systemClock());
    const auto bridge = static_cast<std::int32_t>(::getpid());
    if (sampler.selfProcessRSS() == 0 || sampler.bridgeProcessRSS(bridge).rssBytes == 0) {
        state.SkipWithError("/proc gave no resident memory");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(sampler.selfProcessRSS());
        benchmark::DoNotOptimize(sampler.bridgeProcessRSS(bridge));
    }
}
BENCHMARK(sampleRecorderAndBridge)->Unit(benchmark::kMicrosecond);

void sanitizeLongAnswer(benchmark::State& state) {
    // About 180 tokens: twelve points, two of them repeats, with markers.
    std::string reply;
    for (int i = 0; i < 12; ++i) {
        reply += "- Reviewed pull request #" + std::to_string(i % 10) + " for the parser's error handling\n";
    }
    const status::SanitizationResult expected = status::sanitizeGeneratedAnswer(reply);
    if (expected.duplicateCount != 0 || std::count(expected.text.begin(), expected.text.end(), '\n') != 5) {
        state.SkipWithError("the answer did not keep six distinct lines");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(status::sanitizeGeneratedAnswer(reply));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(sanitizeLongAnswer)->Unit(benchmark::kMicrosecond);

void selectEvidenceFromADay(benchmark::State& state) {
    std::vector<recentworktimeline::TimelineMoment> moments(288);
    for (std::size_t i = 0; i < moments.size(); ++i) {
        moments[i].bucketStart = 1'700'000'100.0 + 300.0 * static_cast<double>(i);
        moments[i].bucketEnd = moments[i].bucketStart + 300;
        moments[i].representative.vlmDescription = "Editing the parser in VS Code while the tests run";
        moments[i].representative.apps = {"VS Code", "Terminal"};
    }
    const auto selected = status::selectEvidenceMoments(moments, 18);
    if (selected.size() != 18 || selected.front().bucketStart != moments.front().bucketStart ||
        selected.back().bucketStart != moments.back().bucketStart) {
        state.SkipWithError("the evidence is not 18 moments from the oldest to the latest");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(status::selectEvidenceMoments(moments, 18));
    }
}
BENCHMARK(selectEvidenceFromADay)->Unit(benchmark::kMicrosecond);

void exportStatusFile(benchmark::State& state) {
    statusfiles::PipelineSnapshot snapshot;
    snapshot.updatedAt = std::chrono::system_clock::now();
    snapshot.queue.currentJobLabel = "vlm_infer";
    snapshot.bridge = {"generating", "analyze", 4242, snapshot.updatedAt};
    snapshot.cpu = {0.4123, 2.75, 143.5};
    const auto folder =
        std::filesystem::temp_directory_path() / ("orvalen-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / statusfiles::PipelineSnapshot::kFileName;
    writeFileAtomically(path, snapshot.encode());
    const auto readBack = statusfiles::PipelineSnapshot::read(path);
    if (!readBack || readBack->cpu != snapshot.cpu || readBack->bridge.method != "analyze") {
        state.SkipWithError("the status file did not read back");
        std::filesystem::remove_all(folder);
        return;
    }
    for (auto _ : state) {
        writeFileAtomically(path, snapshot.encode());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(exportStatusFile)->Unit(benchmark::kMicrosecond);

void presentMenu(benchmark::State& state) {
    // Paused by the person, with a Python environment that needs repair.
    status::RecorderFacts facts;
    facts.startUpReachedCapture = true;
    facts.access = status::RecorderFacts::Access::granted;
    facts.captures = 1;
    facts.pauseReasons.insert(capture::PauseReason::user);
    facts.runtime = status::RecorderFacts::Runtime::failed;
    status::TrayState menu;
    menu.status = status::TrayController::Status::paused();
    menu.recorder = status::recorderState(facts);
    menu.onboarding = status::TrayController::OnboardingMenuState::dismissedRecovery(true);
    const status::TrayPresentation look = status::presentTray(menu);
    if (look.statusRow != "Paused by you" || !look.repairPython.visible) {
        state.SkipWithError("unexpected menu");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(status::presentTray(menu));
    }
}
BENCHMARK(presentMenu)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

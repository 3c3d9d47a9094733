// QueryBench.cpp: orvalen-query as whole processes over a generated recorder database of 1,000,000
// observations spread over the 30 days up to now (about one every 2.6 s, with descriptions,
// applications, frames and entities drawn from fixed lists by a fixed seed). The database is
// generated once per day into <build>/bin/bench/query-bench/ and reused; like the recorder's, it has
// no planner statistics. Each benchmark checks its reply once before timing, so a fast wrong answer
// fails.
//
// Every command runs paired with `--version` (the cost of starting the process and writing a line):
// each iteration runs both, in alternating order, so a busy machine slows both alike. The counters
// are medians over the iterations: "ms" the command, "version_ms" the paired --version runs,
// "over_version_ms" the median difference, "cpu_ms" the child's processor time. "rss_MB" is the
// child's peak resident set (ru_maxrss), memory-mapped database pages included; it is read by a
// launcher (this program run with --peak-rss-of), because Linux starts a child's ru_maxrss at its
// parent's, and the benchmark process itself may be larger than the command.
//
// Goals on this database: status, support-context, last-active-day, today and a common-word search
// under 60 ms; entities over 24 hours under 150 ms; under 64 MB resident for every command.
#include <OrvalenFoundation/Clock.h>
#include <OrvalenFoundation/IsoTime.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/RecorderDatabase.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kObservations = 1'000'000;
constexpr double kSpanSeconds = 30 * 86400.0;
constexpr std::uint32_t kSeed = 20260401;
// One observation in 20,000 mentions the rare word: about 50 in the month, 2 or 3 a day.
constexpr int kRareEvery = 20'000;

constexpr std::array kActivities = {"Editing", "Reviewing",   "Debugging", "Reading",       "Writing",
                                    "Testing", "Refactoring", "Planning",  "Searching for", "Discussing"};
constexpr std::array kSubjects = {"the login flow",
                                  "a pull request for the payment service",
                                  "the build pipeline configuration",
                                  "unit tests of the parser",
                                  "release notes for version 2.4",
                                  "the database migration script",
                                  "an incident report about latency",
                                  "the onboarding documentation",
                                  "a design proposal for caching",
                                  "the quarterly roadmap slides"};
constexpr std::array kApps = {"Code",        "Firefox",  "Terminal", "Slack",
                              "Thunderbird", "Obsidian", "Zoom",     "GitKraken"};
constexpr std::array kLanguages = {"Swift", "C++", "Python", "Rust", "TypeScript", "Go"};
constexpr std::array kTools = {"git", "docker", "cmake", "kubectl", "psql", "npm", "gdb"};

std::filesystem::path benchFolder() {
    return orvalen::executablePath().parent_path() / "query-bench";
}

std::filesystem::path homeFolder() {
    // One database a day keeps "today" full of work without regenerating for every run.
    const std::string day = orvalen::formatIsoUtc(orvalen::systemClock().now()).substr(0, 10);
    return benchFolder() / ("recorder-" + day);
}

void generate(const std::filesystem::path& path, double end) {
    std::filesystem::remove_all(benchFolder());
    const std::filesystem::path migrations =
        orvalen::executablePath().parent_path().parent_path().parent_path() / "share/orvalen/migrations";
    orvalen::testing::RecorderDatabase database(path, migrations);
    database.exec("PRAGMA synchronous = OFF; BEGIN");
    sqlite3* handle = database.handle();
    sqlite3_stmt* frame = nullptr;
    sqlite3_stmt* observation = nullptr;
    sqlite3_stmt* entity = nullptr;
    sqlite3_prepare_v2(
        handle,
        "INSERT INTO frames (id, display_id, captured_at, timestamp, image_path, phash, width, height,"
        " analyzed) VALUES (?, '1', '', ?, ?, '0', 960, 540, 1)",
        -1, &frame, nullptr);
    sqlite3_prepare_v2(handle,
                       "INSERT INTO observations (id, frame_id, timestamp, vlm_description, apps, image_path)"
                       " VALUES (?, ?, ?, ?, ?, ?)",
                       -1, &observation, nullptr);
    sqlite3_prepare_v2(handle,
                       "INSERT OR IGNORE INTO observation_entities (entity_id, observation_id, entity_kind,"
                       " entity_value) VALUES (?, ?, ?, ?)",
                       -1, &entity, nullptr);
    std::mt19937 random(kSeed);
    const auto pick = [&random](const auto& list) { return list[random() % list.size()]; };
    for (int i = 0; i < kObservations; ++i) {
        const std::string id = "obs-" + std::to_string(i);
        const std::string frameId = "frame-" + std::to_string(i);
        const double timestamp = end - kSpanSeconds + kSpanSeconds * i / kObservations;
        const std::string app = pick(kApps);
        const std::string language = pick(kLanguages);
        const std::string tool = pick(kTools);
        std::string description = std::string(pick(kActivities)) + " " + pick(kSubjects) + " in " + app +
                                  " with " + language + " and " + tool;
        if (i % kRareEvery == 7) {
            description += " while mapping the Zanzibar access model";
        }
        const std::string apps = "[\"" + app + "\",\"" + pick(kApps) + "\"]";
        const std::string image = "/home/user/.orvalen/frames/" + frameId + ".jpg";
        // Nine frames in ten still exist; the frame time is a little before the observation's.
        if (i % 10 != 0) {
            sqlite3_bind_text(frame, 1, frameId.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(frame, 2, timestamp - 1.5);
            sqlite3_bind_text(frame, 3, image.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(frame);
            sqlite3_reset(frame);
        }
        sqlite3_bind_text(observation, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(observation, 2, frameId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(observation, 3, timestamp);
        sqlite3_bind_text(observation, 4, description.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(observation, 5, apps.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(observation, 6, image.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(observation);
        sqlite3_reset(observation);
        const std::array<std::pair<const char*, std::string>, 3> entities = {
            std::pair{"app", app}, std::pair{"programming_language", language}, std::pair{"tool", tool}};
        for (size_t e = 0; e < entities.size(); ++e) {
            const std::string entityId = id + "-" + std::to_string(e);
            sqlite3_bind_text(entity, 1, entityId.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(entity, 2, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(entity, 3, entities[e].first, -1, SQLITE_STATIC);
            sqlite3_bind_text(entity, 4, entities[e].second.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(entity);
            sqlite3_reset(entity);
        }
    }
    sqlite3_finalize(frame);
    sqlite3_finalize(observation);
    sqlite3_finalize(entity);
    // No ANALYZE: the recorder never runs it, so the readers' plans must hold without statistics.
    database.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
}

const std::filesystem::path& preparedHome() {
    static const std::filesystem::path home = [] {
        const std::filesystem::path folder = homeFolder();
        const std::filesystem::path database = folder / ".orvalen/orvalen.db";
        if (!std::filesystem::exists(folder / "complete")) {
            generate(database, orvalen::systemClock().secondsSince1970());
            std::filesystem::create_directories(folder);
            std::FILE* marker = std::fopen((folder / "complete").c_str(), "w");
            std::fclose(marker);
        }
        return folder;
    }();
    return home;
}

std::string toolPath() {
    return (orvalen::executablePath().parent_path().parent_path() / "orvalen-query").string();
}

constexpr const char* kPeakMemoryFlag = "--peak-rss-of";

struct ChildRun {
    bool succeeded = false;
    double wallMilliseconds = 0;
    double cpuMilliseconds = 0;
    double peakMegabytes = 0;  // ru_maxrss
};

// Starts argv[0] with its output thrown away and waits for it.
ChildRun runChild(std::vector<std::string> argv) {
    std::vector<char*> raw;
    for (std::string& argument : argv) {
        raw.push_back(argument.data());
    }
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.wallMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    run.cpuMilliseconds = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    run.peakMegabytes = usage.ru_maxrss / 1024.0;
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::vector<std::string> toolArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {toolPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// The launcher: this program, freshly started and still small, runs the tool and prints its peak
// resident set in kilobytes.
int reportPeakMemoryOf(char** argv) {
    std::vector<std::string> arguments;
    for (char** argument = argv; *argument != nullptr; ++argument) {
        arguments.emplace_back(*argument);
    }
    const ChildRun run = runChild(arguments);
    std::printf("%ld\n", static_cast<long>(run.peakMegabytes * 1024.0));
    return run.succeeded ? 0 : 1;
}

// The tool's peak resident set through the launcher; 0 when it failed.
double peakMegabytes(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {orvalen::executablePath().string(), kPeakMemoryFlag};
    const std::vector<std::string> tool = toolArguments(arguments);
    argv.insert(argv.end(), tool.begin(), tool.end());
    orvalen::testing::ChildProcess launcher(argv);
    const auto exit = launcher.waitFor(std::chrono::seconds(60));
    if (!exit || !exit->exited || exit->code != 0) {
        return 0;
    }
    return std::stod(exit->standardOutput) / 1024.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void runTool(benchmark::State& state, const std::vector<std::string>& arguments, const char* listKey,
             size_t minimumItems) {
    const std::filesystem::path& home = preparedHome();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    orvalen::testing::ChildProcess check(toolArguments(arguments));
    const auto exit = check.waitFor(std::chrono::seconds(60));
    const nlohmann::json reply =
        exit ? nlohmann::json::parse(exit->standardOutput, nullptr, false) : nlohmann::json();
    if (!reply.is_object() || reply["ok"] != true || reply["data"][listKey].size() < minimumItems) {
        state.SkipWithError("the reply is not the expected one");
        return;
    }
    state.counters["items"] = static_cast<double>(reply["data"][listKey].size());
    std::vector<double> command;
    std::vector<double> version;
    std::vector<double> difference;
    std::vector<double> cpu;
    bool versionFirst = false;
    for (auto _ : state) {
        versionFirst = !versionFirst;
        const ChildRun before = versionFirst ? runChild(toolArguments({"--version"})) : ChildRun{true};
        const ChildRun run = runChild(toolArguments(arguments));
        const ChildRun after = versionFirst ? ChildRun{true} : runChild(toolArguments({"--version"}));
        const ChildRun& floor = versionFirst ? before : after;
        if (!run.succeeded || !floor.succeeded) {
            state.SkipWithError("orvalen-query failed");
            return;
        }
        state.SetIterationTime(run.wallMilliseconds / 1e3);
        command.push_back(run.wallMilliseconds);
        version.push_back(floor.wallMilliseconds);
        difference.push_back(run.wallMilliseconds - floor.wallMilliseconds);
        cpu.push_back(run.cpuMilliseconds);
    }
    state.counters["ms"] = median(command);
    state.counters["version_ms"] = median(version);
    state.counters["over_version_ms"] = median(difference);
    state.counters["cpu_ms"] = median(cpu);
    state.counters["rss_MB"] = peakMegabytes(arguments);
    state.counters["version_rss_MB"] = peakMegabytes({"--version"});
}

void todayProcess(benchmark::State& state) {
    runTool(state, {"today"}, "moments", 1);
}
void lastActiveDayProcess(benchmark::State& state) {
    runTool(state, {"last-active-day"}, "moments", 1);
}
void selectiveSearchProcess(benchmark::State& state) {
    runTool(state, {"search", "zanzibar", "--since", "1w"}, "results", 1);
}
void commonWordSearchProcess(benchmark::State& state) {
    // One observation in ten says "Debugging": about 100,000 matches, 3,300 of them in the last day.
    runTool(state, {"search", "debugging"}, "results", 50);
}
void broadSearchProcess(benchmark::State& state) {
    runTool(state, {"search", "debugging parser"}, "results", 50);
}
void typedWordSearchProcess(benchmark::State& state) {
    // One observation in six names C++: the index matches each by its "c", then each is checked
    // for the "++" the index does not keep.
    runTool(state, {"search", "C++"}, "results", 50);
}
void punctuationSearchProcess(benchmark::State& state) {
    // "->" holds no letter or digit, so the index has nothing of it: the last day's descriptions are
    // read for it (none has one).
    runTool(state, {"search", "->"}, "results", 0);
}
void entitiesProcess(benchmark::State& state) {
    runTool(state, {"entities"}, "entities", 10);
}
void statusProcess(benchmark::State& state) {
    // Empty logs keep tail quiet; the three tails still run.
    for (const char* log :
         {"recorder.log", "mlx-bridge-recorder-vlm.log", "mlx-bridge-recorder-vlm-stdout.log"}) {
        const std::filesystem::path path = preparedHome() / ".orvalen/logs" / log;
        std::filesystem::create_directories(path.parent_path());
        std::fclose(std::fopen(path.c_str(), "a"));
    }
    runTool(state, {"status", "--json"}, "operational", 10);
}
void supportContextProcess(benchmark::State& state) {
    // The day's database may have been made more than two hours ago: the window may be empty.
    runTool(state, {"support-context"}, "recent_observations", 0);
}

// Each command over a fixed number of paired runs, timed by the runs themselves.
void pairedRuns(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);
}

BENCHMARK(statusProcess)->Apply(pairedRuns);
BENCHMARK(supportContextProcess)->Apply(pairedRuns);
BENCHMARK(lastActiveDayProcess)->Apply(pairedRuns);
BENCHMARK(todayProcess)->Apply(pairedRuns);
BENCHMARK(selectiveSearchProcess)->Apply(pairedRuns);
BENCHMARK(commonWordSearchProcess)->Apply(pairedRuns);
BENCHMARK(broadSearchProcess)->Apply(pairedRuns);
BENCHMARK(typedWordSearchProcess)->Apply(pairedRuns);
BENCHMARK(punctuationSearchProcess)->Apply(pairedRuns);
BENCHMARK(entitiesProcess)->Apply(pairedRuns);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == kPeakMemoryFlag) {
        return reportPeakMemoryOf(argv + 2);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

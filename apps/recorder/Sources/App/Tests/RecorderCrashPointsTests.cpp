// RecorderCrashPointsTests.cpp: the real recorder killed with SIGKILL at moments across capture,
// analysis and entity backfill, in a home where it analyses what it captures
// (AnalysingRecorderHome.h), and started again. A moment is a point of observable progress (the
// n-th JPEG on disk, frame row, observation or entity attempt after the start), never a time.
//
// After every kill: SQLite's integrity check, the full-text index's own check and the foreign keys
// pass; every row has its JPEG, and every JPEG its row but for the newest, which the kill may have
// caught between the file and its row (the next start removes it); no frame has two observations
// and no frame is marked analysed without one; the bridge died with the recorder. After the last
// kill the next start recovers everything: the frames a dead recorder had claimed are analysed, the
// observations it saved without an entity attempt are backfilled, every JPEG has its row, and no
// process a recorder of this home started is left (not even what a killed environment build
// started).
//
// Without ORVALEN_CRASH_TEST_RUNS the test kills at a fixed handful of moments (CI). With a count
// (scripts/crash-test 200) it kills that many times at random moments (ORVALEN_CRASH_TEST_SEED
// repeats a series) and prints one line with the runs, the failed runs and the time taken.
#include "AnalysingRecorderHome.h"
#include "RecorderProcess.h"

#include <OrvalenFoundation/Environment.h>
#include <OrvalenFoundation/EnvironmentValue.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <RecorderTestSupport/DesktopXClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::queryRows;

// Bounds that only stop a run that went wrong: the first start builds the managed environment.
constexpr auto kCrashProgressTimeout = 180s;
constexpr auto kCrashRecoveryTimeout = 300s;
constexpr auto kOrphanTimeout = 10s;
// Observations added without entity attempts before a backfill moment. The backfiller marks each
// observation as it goes, so a kill before the last falls inside its work; few, since extraction
// takes the tiny model up to a second a text on a busy machine.
constexpr int kBackfillBacklog = 20;

// What a moment counts.
enum class Progress { jpegFiles, frameRows, observations, entityAttempts };

struct CrashMoment {
    const char* name;
    Progress progress;
    int steps;             // the kill comes once the count has grown this much since the start
    bool backlog = false;  // observations without entity attempts are added first (backfill)
};

// CI's handful: capture before and after the bridge is up, analysis, entities, and backfill.
constexpr CrashMoment kFixedCrashMoments[] = {
    {"first JPEG written", Progress::jpegFiles, 1},
    {"second frame row", Progress::frameRows, 2},
    {"first observation", Progress::observations, 1},
    {"first entity attempt", Progress::entityAttempts, 1},
    {"backfill under way", Progress::entityAttempts, 5, true},
};

class RecorderCrashPointsSlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = app::testing::AnalysingRecorderHome::skipReason()) {
            GTEST_SKIP() << *reason;
        }
        setup_.emplace();
        desktop_.emplace(setup_->display());
    }

    // Starts the recorder, kills it at the moment and checks what a crash must leave intact. The
    // number of broken invariants (each also reported as a failure).
    int crashAt(const CrashMoment& moment, std::chrono::microseconds extraDelay = {}) {
        if (moment.backlog) {
            addUnattemptedObservations(kBackfillBacklog);
        }
        const std::int64_t start = count(moment.progress);
        ChildProcess recorder({app::testing::recorderPath()}, setup_->environment());
        const bool reached = ::orvalen::testing::eventually(
            [&] {
                recorder.standardOutputSoFar();  // keeps its output pipe from filling up meanwhile
                // The screen changes while capture has to make progress, and for analysis while
                // fewer than two frames wait, so the analyzer always finds one (it waits up to two
                // minutes after finding none) and few are left for the recovery to analyse.
                if (moment.progress == Progress::jpegFiles || moment.progress == Progress::frameRows ||
                    (!moment.backlog && waitingFrames() < 2)) {
                    repaintNowAndThen();
                }
                return count(moment.progress) >= start + moment.steps;
            },
            kCrashProgressTimeout);
        std::this_thread::sleep_for(extraDelay);
        recorder.signal(SIGKILL);
        const auto exit = recorder.waitFor(10s);
        if (!reached) {
            ADD_FAILURE() << moment.name << ": never reached\n" << recorder.standardOutputSoFar();
            return 1;
        }
        if (!exit || exit->exited) {
            ADD_FAILURE() << moment.name << ": the recorder ended before the kill\n"
                          << recorder.standardOutputSoFar();
            return 1;
        }
        return brokenInvariants(moment.name, Stage::justKilled);
    }

    // Starts the recorder once more and waits until nothing is left over from the crashes, then
    // ends it in order and checks again.
    int recoverAll() {
        ChildProcess recorder({app::testing::recorderPath()}, setup_->environment());
        // Nothing may be left over already (the last kill came after the work was done); the
        // recorder must still be up before it is asked to end, or SIGTERM meets a process that has
        // not reached its signal handling yet.
        EXPECT_TRUE(recorder.waitForOutput("[orvalen-recorder] Database ready", kCrashProgressTimeout))
            << recorder.standardOutputSoFar();
        const std::string leftOver =
            "SELECT (SELECT count(*) FROM frames WHERE analyzed = 0) + "
            "(SELECT count(*) FROM observations o WHERE NOT EXISTS "
            "(SELECT 1 FROM observation_entity_attempts a WHERE a.observation_id = o.id))";
        const bool recovered = ::orvalen::testing::eventually(
            [&] {
                recorder.standardOutputSoFar();
                return queryRows(setup_->database(), leftOver) == std::vector<std::string>{"0"};
            },
            kCrashRecoveryTimeout);
        EXPECT_TRUE(recovered) << queryRows(setup_->database(), leftOver).front()
                               << " frames or observations left\n"
                               << recorder.standardOutputSoFar();
        app::testing::quit(recorder, SIGTERM);
        return (recovered ? 0 : 1) + brokenInvariants("after recovery", Stage::recovered);
    }

private:
    std::int64_t count(Progress progress) const {
        if (progress == Progress::jpegFiles) {
            return static_cast<std::int64_t>(jpegFiles().size());
        }
        if (!fs::exists(setup_->database())) {
            return 0;
        }
        const char* table = progress == Progress::frameRows      ? "frames"
                            : progress == Progress::observations ? "observations"
                                                                 : "observation_entity_attempts";
        try {
            return std::stoll(
                queryRows(setup_->database(), std::string("SELECT count(*) FROM ") + table).front());
        } catch (const std::exception&) {
            return 0;  // not migrated yet
        }
    }

    bool migrated() const {
        try {
            queryRows(setup_->database(), "SELECT count(*) FROM observation_entity_attempts");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::int64_t waitingFrames() const {
        try {
            return std::stoll(
                queryRows(setup_->database(), "SELECT count(*) FROM frames WHERE analyzed = 0").front());
        } catch (const std::exception&) {
            return 0;  // no database, or not migrated yet
        }
    }

    // Another colour every 300 ms, so capture keeps finding frames that changed.
    void repaintNowAndThen() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastRepaint_ < 300ms) {
            return;
        }
        lastRepaint_ = now;
        const auto [widthPx, heightPx] = desktop_->screenSizePx();
        colour_ = colour_ * 1103515245u + 12345u;
        desktop_->fill(widthPx / 8, heightPx / 8, widthPx / 2, heightPx / 2, colour_ & 0xffffff);
    }

    std::set<std::string> jpegFiles() const {
        std::set<std::string> files;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(setup_->framesFolder(), error), end;
             !error && entry != end; entry.increment(error)) {
            if (entry->path().extension() == ".jpg") {
                files.insert(entry->path().string());
            }
        }
        return files;
    }

    // A connection that may write: the full-text index's check is an INSERT.
    struct WritableDatabase {
        sqlite3* handle = nullptr;
        explicit WritableDatabase(const fs::path& path) {
            sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
        }
        ~WritableDatabase() { sqlite3_close(handle); }
    };

    void addUnattemptedObservations(int observations) {
        if (!migrated()) {
            // Drawn before the first start: the recorder itself makes the database (it keeps its own
            // record of the migrations applied), and ends in order.
            ChildProcess recorder({app::testing::recorderPath()}, setup_->environment());
            const bool made = ::orvalen::testing::eventually(
                [&] {
                    recorder.standardOutputSoFar();
                    return migrated();
                },
                kCrashProgressTimeout);
            app::testing::quit(recorder, SIGTERM);
            ASSERT_TRUE(made) << "the recorder made no database";
        }
        WritableDatabase database(setup_->database());
        std::string sql = "BEGIN;";
        for (int i = 0; i < observations; ++i) {
            sql +=
                "INSERT INTO observations (id, timestamp, vlm_description, apps) VALUES ('backlog-" +
                std::to_string(backlogAdded_ + i) + "', " +
                std::to_string(1'767'000'000 + backlogAdded_ + i) +
                ", 'Reviewing a pull request for Orvalen in Firefox with Alice in Berlin', '[\"Firefox\"]');";
        }
        sql += "COMMIT;";
        ASSERT_EQ(sqlite3_exec(database.handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(database.handle);
        backlogAdded_ += observations;
    }

    // Every process a recorder of this home started, by command line: the bridge, and the managed
    // environment's venv creation, ensurepip and pip while it is built. They inherit the home as
    // HOME; so do the test's own children (the X server), which are left out.
    std::vector<std::string> recorderChildren() const {
        std::vector<std::string> found;
        const std::string home = "HOME=" + setup_->home().path().string();
        const std::string testProcess = "PPid:\t" + std::to_string(::getpid()) + "\n";
        std::error_code error;
        for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
             entry.increment(error)) {
            // A process may end between the listing and the reads: its files then read as nothing
            // (a stream's read would throw ESRCH out of the iterator).
            const std::string statusText = readFileContents(entry->path() / "status").value_or("");
            if (statusText.find(testProcess) != std::string::npos) {
                continue;
            }
            const std::string variables = readFileContents(entry->path() / "environ").value_or("");
            if (!variables.starts_with(home + '\0') &&
                variables.find('\0' + home + '\0') == std::string::npos) {
                continue;
            }
            std::string command = readFileContents(entry->path() / "cmdline").value_or("");
            if (command.empty()) {
                continue;
            }
            std::replace(command.begin(), command.end(), '\0', ' ');
            found.push_back(entry->path().filename().string() + ": " + command);
        }
        return found;
    }

    enum class Stage { justKilled, recovered };

    int brokenInvariants(const std::string& moment, Stage stage) {
        int broken = 0;
        const auto expect = [&](bool holds, const std::string& what) {
            if (!holds) {
                ++broken;
                ADD_FAILURE() << moment << ": " << what;
            }
        };
        // The bridge dies with the recorder. What the managed environment's build started in turn
        // (ensurepip, pip) may run on after a kill; the next start ends it before it builds, so after
        // the recovery nothing of this home's recorders is left.
        const auto leftOver = [&] {
            std::vector<std::string> processes = recorderChildren();
            if (stage == Stage::justKilled) {
                std::erase_if(processes, [](const std::string& process) {
                    return process.find("mlx_bridge.py") == std::string::npos;
                });
            }
            return processes;
        };
        const bool childrenEnded =
            ::orvalen::testing::eventually([&] { return leftOver().empty(); }, kOrphanTimeout);
        std::string orphans;
        for (const std::string& process : childrenEnded ? std::vector<std::string>{} : leftOver()) {
            orphans += "\n  " + process;
        }
        expect(childrenEnded, "a process outlived its recorder:" + orphans);
        if (!fs::exists(setup_->database())) {
            expect(jpegFiles().empty(), "JPEGs without a database");
            return broken;
        }
        WritableDatabase database(setup_->database());
        const auto rows = [&](const std::string& sql) {
            try {
                return queryRows(database.handle, sql);
            } catch (const std::exception& error) {
                return std::vector<std::string>{std::string("failed: ") + error.what()};
            }
        };
        expect(rows("PRAGMA integrity_check") == std::vector<std::string>{"ok"}, "integrity check");
        expect(rows("INSERT INTO observations_fts (observations_fts) VALUES ('integrity-check')").empty(),
               "full-text index check");
        expect(rows("PRAGMA foreign_key_check").empty(), "foreign key check");
        expect(rows("SELECT frame_id FROM observations WHERE frame_id IS NOT NULL "
                    "GROUP BY frame_id HAVING count(*) > 1")
                   .empty(),
               "a frame with two observations");
        expect(rows("SELECT id FROM frames f WHERE analyzed = 1 AND NOT EXISTS "
                    "(SELECT 1 FROM observations o WHERE o.frame_id = f.id)")
                   .empty(),
               "a frame marked analysed without its observation");
        const std::vector<std::string> paths = rows("SELECT image_path FROM frames");
        const std::set<std::string> rowFiles(paths.begin(), paths.end());
        const std::set<std::string> diskFiles = jpegFiles();
        // Capture files are named by their time, so the newest has the greatest name in the newest
        // day folder: the one a kill may have caught half stored.
        const std::optional<std::string> newest = diskFiles.empty() || stage == Stage::recovered
                                                      ? std::nullopt
                                                      : std::optional(*diskFiles.rbegin());
        for (const std::string& file : diskFiles) {
            expect(rowFiles.contains(file) || file == newest, "a JPEG without its row: " + file);
        }
        for (const std::string& file : rowFiles) {
            expect(diskFiles.contains(file), "a row without its JPEG: " + file);
        }
        return broken;
    }

    std::optional<app::testing::AnalysingRecorderHome> setup_;
    std::optional<::orvalen::testing::DesktopXClient> desktop_;
    std::chrono::steady_clock::time_point lastRepaint_;
    std::uint32_t colour_ = 0x2050a0;
    int backlogAdded_ = 0;
};

TEST_F(RecorderCrashPointsSlow, EveryCrashLeavesTheDataWholeAndTheNextStartRecoversIt) {
    const auto setting = [](const char* name) -> std::optional<std::int64_t> {
        const auto text = processEnvironment().get(name);
        return text ? parseInteger(*text) : std::nullopt;
    };
    const std::optional<std::int64_t> runs = setting("ORVALEN_CRASH_TEST_RUNS");
    if (!runs) {
        for (const CrashMoment& moment : kFixedCrashMoments) {
            crashAt(moment);
        }
        recoverAll();
        return;
    }

    const std::uint64_t seed =
        static_cast<std::uint64_t>(setting("ORVALEN_CRASH_TEST_SEED").value_or(std::random_device()()));
    std::mt19937_64 random(seed);
    const auto started = std::chrono::steady_clock::now();
    int failedRuns = 0;
    for (std::int64_t run = 0; run < *runs; ++run) {
        CrashMoment moment = kFixedCrashMoments[std::uniform_int_distribution<std::size_t>(
            0, std::size(kFixedCrashMoments) - 1)(random)];
        moment.steps =
            std::uniform_int_distribution<int>(1, moment.backlog ? kBackfillBacklog - 1 : 3)(random);
        const std::chrono::microseconds extraDelay(std::uniform_int_distribution<int>(0, 300'000)(random));
        failedRuns += crashAt(moment, extraDelay) > 0 ? 1 : 0;
    }
    failedRuns += recoverAll() > 0 ? 1 : 0;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    std::printf("[crash points] seed %llu: %lld kills and a recovery, %d failed, %lld s\n",
                static_cast<unsigned long long>(seed), static_cast<long long>(*runs), failedRuns,
                static_cast<long long>(seconds.count()));
}

}  // namespace
}  // namespace orvalen::app

// PythonSetupRunProcessTests.cpp: the runner of the managed environment's commands, with real child
// processes. Time is the hand-moved clock wherever the runner waits on it (deadline, grace periods),
// so the signal ladder is stepped through exactly; a launch is held back by a blocking spawner to
// reach the launch time-out. One test runs the whole ladder on the real clock with short graces.
#include <Setup/PythonSetup.h>
#include <Setup/PythonSetupError.h>

#include "CoroutineThread.h"

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/BlockingProcessSpawner.h>
#include <RecorderTestSupport/CoroutineThread.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace orvalen::setup {
namespace {

using namespace std::chrono_literals;
using orvalen::testing::BlockingProcessSpawner;
using orvalen::testing::CoroutineThread;
using orvalen::testing::errorWithin;
using orvalen::testing::eventually;
using orvalen::testing::ManualTaskClock;
using orvalen::testing::processIsGone;
using orvalen::testing::resultWithin;
using orvalen::testing::ScopedLogCapture;

// runProcess on a coroutine thread of the test's own, so that the test thread can move the clock
// and watch the child meanwhile. The run can be cancelled as a caller would.
class RunnerHarness {
public:
    explicit RunnerHarness(ProcessSpawner& spawner = posixProcessSpawner(), ProcessGracePeriods grace = {})
        : spawner_(spawner), grace_(grace) {}
    // The clock's sleepers hold work of the thread's context: stopped first, destroyed last.
    ~RunnerHarness() { thread_.stop(); }

    std::future<ProcessOutput> start(std::filesystem::path executable, std::vector<std::string> arguments,
                                     std::chrono::duration<double> timeout, TaskClock* clock = nullptr) {
        return thread_.start(PythonSetup::runProcess({spawner_, clock ? *clock : manualClock, grace_},
                                                     std::move(executable), std::move(arguments), timeout));
    }
    void cancel() { thread_.cancel(); }
    // Waits until the runner sleeps on the hand-moved clock for exactly `delay`.
    bool waitForSleep(Clock::Duration delay) { return manualClock.waitForSleeper(delay); }

private:
    ProcessSpawner& spawner_;
    const ProcessGracePeriods grace_;
    CoroutineThread thread_;

public:
    ManualTaskClock manualClock;
};

// The id of the process the runner launched, once it says so; -1 when it does not in time.
pid_t launchedPid(const ScopedLogCapture& logs) {
    std::vector<std::string> lines;
    if (!eventually(
            [&] { return !(lines = logs.messagesStartingWith("[PythonSetup] Launched: ")).empty(); })) {
        return -1;
    }
    const auto& line = lines.back();
    return std::stoi(line.substr(line.rfind("(PID: ") + 6));
}

std::vector<std::string> runnerLines(const ScopedLogCapture& logs) {
    return logs.messagesStartingWith("[PythonSetup]");
}

TEST(PythonSetupRunProcess, ACommandThatEndsReturnsItsStatusAndOutputAndLogsEachStep) {
    struct Case {
        const char* name;
        std::string script;
        int exitCode;
        std::string standardOutput;
        std::string standardError;
        std::string drainLine;  // counts the bytes as they came
    };
    const std::vector<Case> cases = {
        {"exit status 3 is returned, not thrown", "echo hi; echo oops >&2; exit 3", 3, "hi\n", "oops\n",
         "stdoutBytes=3 stderrBytes=5"},
        {"ended by a signal: its number", "echo partial; kill -KILL $$", SIGKILL, "partial\n", "",
         "stdoutBytes=8 stderrBytes=0"},
        {"invalid UTF-8 is replaced, the other stream untouched", "printf 'ok\\377\\n' >&2; printf 'fine'", 0,
         "fine", "ok\xEF\xBF\xBD\n", "stdoutBytes=4 stderrBytes=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        RunnerHarness harness;
        auto run = harness.start("/bin/sh", {"-c", c.script}, 60s);
        const auto result = resultWithin(run);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->exitCode, c.exitCode);
        EXPECT_EQ(result->standardOutput, c.standardOutput);
        EXPECT_EQ(result->standardError, c.standardError);
        const auto pid = std::to_string(launchedPid(logs));
        EXPECT_EQ(runnerLines(logs),
                  (std::vector<std::string>{
                      "[PythonSetup] Launching: /bin/sh -c " + c.script,
                      "[PythonSetup] Launched: /bin/sh (PID: " + pid + ")",
                      "[PythonSetup] Process exited: /bin/sh status=" + std::to_string(c.exitCode),
                      "[PythonSetup] Draining process output without waiting for EOF: /bin/sh",
                      "[PythonSetup] Output drain complete: " + c.drainLine,
                  }));
    }
}

// A venv creation or pip install must not outlive a recorder that crashed, or it would go on
// writing into the environment the next start is building. The child asks the kernel for its own
// parent-death signal (prctl PR_GET_PDEATHSIG is 2).
TEST(PythonSetupRunProcess, ACommandEndsWithTheRecorder) {
    RunnerHarness harness;
    auto run = harness.start("/usr/bin/python3",
                             {"-c",
                              "import ctypes; libc = ctypes.CDLL(None); signal = ctypes.c_int(); "
                              "libc.prctl(2, ctypes.byref(signal)); print(signal.value)"},
                             60s);
    const auto result = resultWithin(run);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exitCode, 0) << result->standardError;
    EXPECT_EQ(result->standardOutput, std::to_string(SIGKILL) + "\n");
}

TEST(PythonSetupRunProcess, SeveralMegabytesComeBackWholeAndInOrder) {
    RunnerHarness harness;
    auto run = harness.start("/usr/bin/seq", {"1", "500000"}, 60s);
    const auto result = resultWithin(run);
    ASSERT_TRUE(result.has_value());
    std::string expected;
    for (int i = 1; i <= 500000; ++i) {
        expected += std::to_string(i) + "\n";
    }
    EXPECT_TRUE(result->standardOutput == expected) << result->standardOutput.size() << " bytes";
}

TEST(PythonSetupRunProcess, OutputOverEightMebibytesKeepsItsTailAndTheLogCountsEveryByte) {
    ScopedLogCapture logs;
    RunnerHarness harness;
    // 9 MiB of "a", then the line that matters, as pip ends with its error.
    auto run =
        harness.start("/bin/sh", {"-c", "head -c 9437184 /dev/zero | tr '\\0' a; echo ERROR: the end"}, 60s);
    const auto result = resultWithin(run);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->standardOutput.size(), 8U * 1024 * 1024);
    EXPECT_TRUE(result->standardOutput.ends_with("aaaERROR: the end\n"));
    EXPECT_TRUE(logs.contains("[PythonSetup] Output drain complete: stdoutBytes=9437199 stderrBytes=0"));
}

TEST(PythonSetupRunProcess, AProgramThatCannotStartThrowsItsLaunchErrorAndLogsOnlyTheLaunching) {
    ScopedLogCapture logs;
    RunnerHarness harness;
    auto run = harness.start("/nonexistent/python3", {"--version"}, 5s);
    const auto error = errorWithin<std::system_error>(run);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(runnerLines(logs),
              std::vector<std::string>{"[PythonSetup] Launching: /nonexistent/python3 --version"});
}

TEST(PythonSetupRunProcess, ATimeOutThatIsNotFiniteOrNegativeIsRefused) {
    for (const double seconds : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) {
        SCOPED_TRACE(seconds);
        RunnerHarness harness;
        auto run = harness.start("/bin/true", {}, std::chrono::duration<double>(seconds));
        EXPECT_TRUE(errorWithin<std::invalid_argument>(run).has_value());
    }
}

TEST(PythonSetupRunProcess, ALaunchThatOutlastsTheDeadlineTimesOutAndItsLateProcessIsKilled) {
    ScopedLogCapture logs;
    BlockingProcessSpawner spawner;
    RunnerHarness harness(spawner);
    auto run = harness.start("/bin/sleep", {"30"}, 1.5s);
    ASSERT_TRUE(spawner.waitForHeldLaunch(10s));
    ASSERT_TRUE(harness.waitForSleep(1500ms));
    harness.manualClock.advance(1500ms);

    const auto error = errorWithin<PythonSetupError>(run);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), PythonSetupError::Case::processTimedOut);
    EXPECT_EQ(error->phase(), TimeoutPhase::launch);
    EXPECT_EQ(error->seconds(), 1);
    EXPECT_STREQ(error->what(), "Process timed out during launch after 1s: /bin/sleep");
    EXPECT_TRUE(logs.contains("[PythonSetup] Process timed out during launch after 1s (PID: 0): /bin/sleep"));

    // The launch completes after all: that process is killed and reaped at once.
    spawner.release();
    ASSERT_TRUE(spawner.waitUntilIdle(10s));
    ASSERT_EQ(spawner.startedPids().size(), 1U);
    EXPECT_TRUE(processIsGone(spawner.startedPids().front()));
}

TEST(PythonSetupRunProcess, ARunPastTheDeadlineGetsTermThenIntThenKillAtTheGracePeriods) {
    const testing::TemporaryHome scratch;
    const auto signals = scratch.path() / "signals";
    const auto ready = scratch.path() / "ready";
    // Records SIGTERM and SIGINT and runs on; only SIGKILL ends it.
    const std::string script = "trap 'echo TERM >> " + signals.string() + "' TERM; trap 'echo INT >> " +
                               signals.string() + "' INT; touch " + ready.string() +
                               "; while :; do sleep 0.02; done";
    ScopedLogCapture logs;
    RunnerHarness harness;
    auto run = harness.start("/bin/sh", {"-c", script}, 5s);
    const pid_t pid = launchedPid(logs);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
    ASSERT_TRUE(harness.waitForSleep(5s));

    harness.manualClock.advance(5s);
    ASSERT_TRUE(harness.waitForSleep(2s)) << "no grace period after SIGTERM";
    ASSERT_TRUE(eventually([&] { return testing::TemporaryHome::readFile(signals) == "TERM\n"; }));
    EXPECT_EQ(::kill(pid, 0), 0);

    harness.manualClock.advance(2s);
    ASSERT_TRUE(harness.waitForSleep(500ms)) << "no grace period after SIGINT";
    ASSERT_TRUE(eventually([&] { return testing::TemporaryHome::readFile(signals) == "TERM\nINT\n"; }));
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);

    harness.manualClock.advance(500ms);  // SIGKILL, and the runner waits for the end
    const auto error = errorWithin<PythonSetupError>(run);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->phase(), TimeoutPhase::execution);
    EXPECT_EQ(error->seconds(), 5);
    EXPECT_STREQ(error->what(), "Process timed out during execution after 5s: /bin/sh");
    EXPECT_TRUE(logs.contains("[PythonSetup] Process timed out during execution after 5s (PID: " +
                              std::to_string(pid) + "): /bin/sh"));
    EXPECT_TRUE(processIsGone(pid));  // reaped before the error came
}

TEST(PythonSetupRunProcess, AChildThatEndsOnSigtermEndsTheLadderThere) {
    ScopedLogCapture logs;
    RunnerHarness harness;
    auto run = harness.start("/bin/sleep", {"30"}, 1s);
    const pid_t pid = launchedPid(logs);
    ASSERT_TRUE(harness.waitForSleep(1s));
    harness.manualClock.advance(1s);
    const auto error = errorWithin<PythonSetupError>(run);  // no time moved after SIGTERM
    ASSERT_TRUE(error.has_value());
    EXPECT_STREQ(error->what(), "Process timed out during execution after 1s: /bin/sleep");
    EXPECT_TRUE(processIsGone(pid));
}

TEST(PythonSetupRunProcessSlow, TheLadderOnTheRealClockKillsAChildThatIgnoresTermAndInt) {
    SystemTaskClock clock;
    ScopedLogCapture logs;
    RunnerHarness harness(posixProcessSpawner(),
                          {.afterTerminate = 200ms, .afterInterrupt = 200ms, .afterKill = 5s});
    const auto started = std::chrono::steady_clock::now();
    auto run = harness.start("/bin/sh", {"-c", "trap '' TERM INT; exec sleep 30"}, 0.3s, &clock);
    const auto error = errorWithin<PythonSetupError>(run);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->phase(), TimeoutPhase::execution);
    EXPECT_EQ(error->seconds(), 0);
    EXPECT_GE(took, 700ms);  // deadline, then both grace periods
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(processIsGone(launchedPid(logs)));
}

TEST(PythonSetupRunProcess, AGrandchildHoldingThePipesDoesNotHoldTheRun) {
    struct Case {
        const char* name;
        std::string script;
    };
    // Each grandchild says its id on standard error and keeps standard output open.
    const std::vector<Case> cases = {
        {"a silent grandchild", "sleep 30 & echo $! >&2; echo done"},
        {"a grandchild that writes without end", "yes & echo $! >&2; sleep 0.1; echo done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerHarness harness;
        auto run = harness.start("/bin/sh", {"-c", c.script}, 60s);
        const auto result = resultWithin(run);
        ASSERT_TRUE(result.has_value()) << "the run waited for the grandchild";
        EXPECT_EQ(result->exitCode, 0);
        EXPECT_FALSE(result->standardOutput.empty());
        ::kill(std::stoi(result->standardError), SIGKILL);
    }
}

TEST(PythonSetupRunProcess, CancellingTheCallerSendsSigtermAndReturnsWithoutWaiting) {
    const testing::TemporaryHome scratch;
    const auto ready = scratch.path() / "ready";
    const auto got = scratch.path() / "got";
    // Notes SIGTERM and runs on, so only the kill after the grace period ends it.
    const std::string script = "trap 'echo TERM >> " + got.string() + "' TERM; touch " + ready.string() +
                               "; while :; do sleep 0.02; done";
    ScopedLogCapture logs;
    RunnerHarness harness(posixProcessSpawner(), {.afterTerminate = 2s});
    auto run = harness.start("/bin/sh", {"-c", script}, 60s);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
    const pid_t pid = launchedPid(logs);

    harness.cancel();
    const auto error = errorWithin<asio::system_error>(run, 1s);  // well before the grace period is over
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), asio::error::operation_aborted);
    EXPECT_TRUE(eventually([&] { return testing::TemporaryHome::readFile(got) == "TERM\n"; }));
    EXPECT_TRUE(processIsGone(pid)) << "not killed and reaped after its grace period";
}

TEST(PythonSetupRunProcess, ATimeOutOfZeroEndsInOneOfTheTwoPhases) {
    ScopedLogCapture logs;
    RunnerHarness harness;
    auto run = harness.start("/bin/sleep", {"30"}, 0s);
    const auto error = errorWithin<PythonSetupError>(run);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->seconds(), 0);
    if (error->phase() == TimeoutPhase::execution) {
        EXPECT_TRUE(processIsGone(launchedPid(logs)));
    }
}

}  // namespace
}  // namespace orvalen::setup

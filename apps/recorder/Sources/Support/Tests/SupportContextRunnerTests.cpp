// SupportContextRunnerTests.cpp: the query tool's runner for the support page, with real child
// processes. The hand-moved clock steps the deadline, the signal ladder and the last read of the
// pipes exactly; the child's end and its output are real.
#include <Support/SupportContextClient.h>

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/BlockingProcessSpawner.h>
#include <RecorderTestSupport/CoroutineThread.h>
#include <RecorderTestSupport/ManualTaskClock.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::support {
namespace {

using namespace std::chrono_literals;
using testing::BlockingProcessSpawner;
using testing::CoroutineThread;
using testing::errorWithin;
using testing::eventually;
using testing::ManualTaskClock;
using testing::processIsGone;
using testing::resultWithin;
using testing::TemporaryHome;

// runProcess of `/bin/sh -c <script>` with the query tool's 30 seconds, on the hand-moved clock.
class RunnerHarness {
public:
    explicit RunnerHarness(ProcessSpawner& spawner = posixProcessSpawner()) : spawner_(spawner) {}
    ~RunnerHarness() { thread_.stop(); }

    std::future<ProcessOutput> run(const std::string& script) {
        return runProgram("/bin/sh", {"-c", script});
    }
    std::future<ProcessOutput> runProgram(std::filesystem::path executable,
                                          std::vector<std::string> arguments) {
        return thread_.start(SupportContextClient::runProcess(
            {spawner_, clock}, std::move(executable), std::move(arguments), SupportContextClient::kTimeout));
    }
    void cancel() { thread_.cancel(); }
    // Waits until the run waits for the child's end: the second sleep on the clock, after the
    // launch's own, both until the deadline 30 seconds away.
    bool waitForTheRunToWait() {
        return eventually([&] { return clock.sleepCount() >= 2; }) && clock.waitForSleeper(30s);
    }

private:
    ProcessSpawner& spawner_;
    CoroutineThread thread_;

public:
    ManualTaskClock clock;
};

// A script that writes its id to `pidFile`, notes SIGTERM and SIGINT in `signals` and runs on:
// only SIGKILL ends it.
std::string stubbornScript(const TemporaryHome& scratch) {
    const auto signals = (scratch.path() / "signals").string();
    return "trap 'echo TERM >> " + signals + "' TERM; trap 'echo INT >> " + signals + "' INT; echo $$ > " +
           (scratch.path() / "pid").string() + "; echo partial; while :; do sleep 0.02; done";
}

pid_t pidWritten(const TemporaryHome& scratch) {
    const auto file = scratch.path() / "pid";
    std::string text;
    if (!eventually([&] { return !(text = TemporaryHome::readFile(file)).empty() && text.back() == '\n'; })) {
        return -1;
    }
    return std::stoi(text);
}

// The id of the stubborn child once the run waits for its end; -1 when that does not happen in time.
pid_t waitingOnAStubbornChild(RunnerHarness& harness, const TemporaryHome& scratch) {
    const pid_t pid = pidWritten(scratch);
    return pid > 0 && harness.waitForTheRunToWait() ? pid : -1;
}

TEST(SupportContextRunner, ReturnsTheStatusAndBothStreamsOfAChildThatEnds) {
    struct Case {
        const char* name;
        std::string script;
        int exitCode;
        std::string standardOutput;
        std::string standardError;
    };
    const Case cases[] = {
        {"a clean exit", "printf '{}'", 0, "{}", ""},
        {"a failure on both streams", "echo out; echo err >&2; exit 2", 2, "out\n", "err\n"},
        {"ended by a signal: its number", "echo partial; kill -KILL $$", SIGKILL, "partial\n", ""},
        {"a stream that is not UTF-8 comes back empty", "printf 'ok\\377' ; printf 'fine' >&2", 0, "",
         "fine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerHarness harness;
        auto run = harness.run(c.script);
        const auto output = resultWithin(run);
        ASSERT_TRUE(output.has_value());
        EXPECT_EQ(*output, (ProcessOutput{c.exitCode, c.standardOutput, c.standardError}));
    }
}

TEST(SupportContextRunner, DrainsBothStreamsWhileTheChildRunsSoNeitherStalls) {
    RunnerHarness harness;
    // Far more than a pipe holds, on both streams, the second only after the first is written.
    auto run =
        harness.run("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2");
    const auto output = resultWithin(run);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->standardOutput, std::string(300000, 'a'));
    EXPECT_EQ(output->standardError, std::string(300000, 'b'));
}

TEST(SupportContextRunner, KeepsTheLastEightMebibytesOfAStream) {
    RunnerHarness harness;
    auto run = harness.run("head -c 9437184 /dev/zero | tr '\\0' a; echo the end");
    const auto output = resultWithin(run);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->standardOutput.size(), 8U * 1024 * 1024);
    EXPECT_TRUE(output->standardOutput.ends_with("aaathe end\n"));
}

TEST(SupportContextRunner, AChildPastTheDeadlineGetsTermIntAndKillAndItsOutputComesBack) {
    const TemporaryHome scratch;
    RunnerHarness harness;
    auto run = harness.run(stubbornScript(scratch));
    const pid_t pid = waitingOnAStubbornChild(harness, scratch);
    ASSERT_GT(pid, 0);

    harness.clock.advance(30s);
    ASSERT_TRUE(harness.clock.waitForSleeper(2s)) << "no grace period after SIGTERM";
    ASSERT_TRUE(eventually([&] { return TemporaryHome::readFile(scratch.path() / "signals") == "TERM\n"; }));
    harness.clock.advance(2s);
    ASSERT_TRUE(harness.clock.waitForSleeper(500ms)) << "no grace period after SIGINT";
    ASSERT_TRUE(
        eventually([&] { return TemporaryHome::readFile(scratch.path() / "signals") == "TERM\nINT\n"; }));
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);

    harness.clock.advance(500ms);  // SIGKILL
    const auto output = resultWithin(run);
    ASSERT_TRUE(output.has_value()) << "a time-out is returned, not thrown";
    EXPECT_EQ(output->exitCode, SIGKILL);
    EXPECT_EQ(output->standardOutput, "partial\n");
    EXPECT_TRUE(processIsGone(pid));
}

TEST(SupportContextRunner, AChildThatEndsOnSigtermReturnsItsNumber) {
    RunnerHarness harness;
    const TemporaryHome scratch;
    // The id is written after the line, so once it is there the line is in the pipe before SIGTERM.
    auto run =
        harness.run("echo started; echo $$ > " + (scratch.path() / "pid").string() + "; exec sleep 60");
    ASSERT_GT(pidWritten(scratch), 0);
    ASSERT_TRUE(harness.waitForTheRunToWait());
    harness.clock.advance(30s);
    const auto output = resultWithin(run);  // no time moved after SIGTERM
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->exitCode, SIGTERM);
    EXPECT_EQ(output->standardOutput, "started\n");
}

TEST(SupportContextRunner, AGrandchildHoldingThePipesHoldsTheRunOneSecondAtMost) {
    struct Case {
        const char* name;
        std::string script;
    };
    // Each grandchild says its id on standard error and keeps standard output open.
    const Case cases[] = {
        {"a silent grandchild", "sleep 30 & echo $! >&2; echo done"},
        {"a grandchild that writes without end", "yes > /dev/null & echo $! >&2; sleep 30 & echo done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerHarness harness;
        auto run = harness.run(c.script);
        ASSERT_TRUE(harness.clock.waitForSleeper(1s)) << "no bounded wait for the streams' end";
        EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
        harness.clock.advance(1s);
        const auto output = resultWithin(run);
        ASSERT_TRUE(output.has_value()) << "the run waited for the grandchild";
        EXPECT_EQ(output->exitCode, 0);
        EXPECT_EQ(output->standardOutput, "done\n");
        ::kill(std::stoi(output->standardError), SIGKILL);
    }
}

TEST(SupportContextRunner, TheChildGetsNoDescriptorOfTheRecorderButTheStandardStreams) {
    const TemporaryHome scratch;
    const auto marker = scratch.writeFile("leak-marker", "");
    // Opened without close-on-exec, as a careless library would.
    const int leaked = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 3);
    RunnerHarness harness;
    auto run = harness.run("for fd in /proc/$$/fd/*; do readlink $fd; done");
    const auto output = resultWithin(run);
    ::close(leaked);
    ASSERT_TRUE(output.has_value());
    EXPECT_NE(output->standardOutput.find("pipe:"), std::string::npos)
        << "the listing shows the standard streams";
    EXPECT_EQ(output->standardOutput.find(marker.string()), std::string::npos) << output->standardOutput;
}

TEST(SupportContextRunner, CancellingTheCallerEndsTheChildThroughTheLadderAndWaitsForIt) {
    const TemporaryHome scratch;
    RunnerHarness harness;
    auto run = harness.run(stubbornScript(scratch));
    const pid_t pid = waitingOnAStubbornChild(harness, scratch);
    ASSERT_GT(pid, 0);

    harness.cancel();
    ASSERT_TRUE(harness.clock.waitForSleeper(2s)) << "no grace period after SIGTERM";
    ASSERT_TRUE(eventually([&] { return TemporaryHome::readFile(scratch.path() / "signals") == "TERM\n"; }));
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout) << "returned before the child ended";
    harness.clock.advance(2s);
    ASSERT_TRUE(harness.clock.waitForSleeper(500ms));
    harness.clock.advance(500ms);

    const auto error = errorWithin<asio::system_error>(run);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), asio::error::operation_aborted);
    EXPECT_TRUE(processIsGone(pid, 0ms)) << "not reaped before the cancellation came back";
}

TEST(SupportContextRunner, AProgramThatCannotStartThrowsItsLaunchError) {
    RunnerHarness harness;
    auto run = harness.runProgram("/nonexistent/orvalen-query", {});
    const auto error = errorWithin<std::system_error>(run);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(SupportContextRunner, ALaunchThatOutlastsTheDeadlineFailsAndItsLateProcessIsKilled) {
    BlockingProcessSpawner spawner;
    RunnerHarness harness(spawner);
    auto run = harness.run("sleep 30");
    ASSERT_TRUE(spawner.waitForHeldLaunch(10s));
    ASSERT_TRUE(harness.clock.waitForSleeper(30s));
    harness.clock.advance(30s);

    const auto error = errorWithin<std::runtime_error>(run);
    ASSERT_TRUE(error.has_value());
    EXPECT_STREQ(error->what(), "the program did not start within 30 seconds");

    spawner.release();
    ASSERT_TRUE(spawner.waitUntilIdle(10s));
    ASSERT_EQ(spawner.startedPids().size(), 1U);
    EXPECT_TRUE(processIsGone(spawner.startedPids().front()));
}

}  // namespace
}  // namespace orvalen::support

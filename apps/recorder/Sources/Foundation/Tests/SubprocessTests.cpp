// SubprocessTests.cpp: the launcher every child of the recorder goes through, with real programs:
// what reaches the child (arguments, environment, standard input, descriptors, scheduling), how it
// ended, its output through the reader threads and the bounded drain, and that a child let go of
// is still killed and reaped.
#include <Foundation/Subprocess.h>

#include <Foundation/SchedulingGroups.h>

#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/ObservedScheduling.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen {
namespace {

using namespace std::chrono_literals;

Subprocess::Launch shell(const std::string& script,
                         std::vector<std::string> environment = {"PATH=/usr/bin:/bin"}) {
    return Subprocess::Launch{"/bin/sh", {"-c", script}, std::move(environment)};
}

// Both streams of a child through the reader threads, until the end of each.
class CollectedOutput {
public:
    Subprocess::OutputHandlers handlers() {
        return {
            .onStdout = [this](std::string_view chunk) { add(stdout_, chunk); },
            .onStdoutEnd = [this] { end(); },
            .onStderr = [this](std::string_view chunk) { add(stderr_, chunk); },
            .onStderrEnd = [this] { end(); },
        };
    }
    // True when both streams reached their end within the time-out.
    bool waitForBothEnds(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return ends_ == 2; });
    }
    std::string standardOutput() {
        std::lock_guard lock(mutex_);
        return stdout_;
    }
    std::string standardError() {
        std::lock_guard lock(mutex_);
        return stderr_;
    }

private:
    void add(std::string& stream, std::string_view chunk) {
        std::lock_guard lock(mutex_);
        stream.append(chunk);
    }
    void end() {
        std::lock_guard lock(mutex_);
        ++ends_;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string stdout_;
    std::string stderr_;
    int ends_ = 0;
};

struct RunResult {
    int status;
    std::optional<int> signal;
    std::string standardOutput;
    std::string standardError;
};

RunResult runToEnd(const Subprocess::Launch& launch) {
    CollectedOutput output;
    auto child = Subprocess::spawn(launch);
    child->startReaders(output.handlers());
    EXPECT_TRUE(child->waitForExit(10s));
    EXPECT_TRUE(output.waitForBothEnds(10s));
    return {child->terminationStatus().value_or(-1), child->terminationSignal(), output.standardOutput(),
            output.standardError()};
}

TEST(Subprocess, ReportsHowTheChildEndedAndWhatItWrote) {
    struct Case {
        const char* name;
        std::string script;
        int status;
        std::optional<int> signal;
        std::string standardOutput;
        std::string standardError;
    };
    const std::vector<Case> cases = {
        {"exit status", "echo out; echo err >&2; exit 3", 3, std::nullopt, "out\n", "err\n"},
        {"success", "printf 'a b'", 0, std::nullopt, "a b", ""},
        {"an exit status that is a signal's number is no signal", "exit 9", 9, std::nullopt, "", ""},
        {"ended by SIGTERM: the signal's number", "kill -TERM $$", SIGTERM, SIGTERM, "", ""},
        {"ended by SIGKILL", "echo before; kill -KILL $$", SIGKILL, SIGKILL, "before\n", ""},
        {"ended by SIGBUS (a signal that may dump core)", "ulimit -c 0; kill -BUS $$", SIGBUS, SIGBUS, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runToEnd(shell(c.script));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.standardOutput, c.standardOutput);
        EXPECT_EQ(result.standardError, c.standardError);
    }
}

TEST(Subprocess, TheChildGetsExactlyItsArgumentsAndEnvironmentWithoutAShell) {
    const auto result = runToEnd(Subprocess::Launch{
        "/bin/sh",
        {"-c", "printf '%s|' \"$@\"; printf '%s' \"$ONLY\"; env | wc -l >&2", "zero", "$HOME", "a b", "*"},
        {"ONLY=this", "PATH=/usr/bin:/bin"}});
    EXPECT_EQ(result.standardOutput, "$HOME|a b|*|this");  // no expansion of any kind
    EXPECT_EQ(result.standardError, "3\n");                // ONLY, PATH, and PWD that sh adds
}

TEST(Subprocess, StandardInputIsTheNullDeviceOrTheRecordersOwn) {
    char ours[4096] = {};
    ASSERT_GT(::readlink("/proc/self/fd/0", ours, sizeof ours - 1), 0);
    auto launch = shell("readlink /proc/$$/fd/0");
    EXPECT_EQ(runToEnd(launch).standardOutput, "/dev/null\n");
    launch.standardInput = StandardInput::inherited;
    EXPECT_EQ(runToEnd(launch).standardOutput, std::string(ours) + "\n");
}

TEST(Subprocess, NoDescriptorOfTheRecorderButTheStandardStreamsReachesTheChild) {
    // A descriptor opened without close-on-exec, as a library might.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    const auto result = runToEnd(shell("ls /proc/$$/fd"));
    ::close(leaky);
    EXPECT_EQ(result.standardOutput, "0\n1\n2\n");
}

TEST(Subprocess, ALoweredSchedulingIsAppliedBeforeExec) {
    struct Case {
        const char* name;
        std::optional<LoweredScheduling> scheduling;
        testing::ObservedScheduling expected;
    };
    const auto ours = testing::observedScheduling(::getpid(), static_cast<pid_t>(::gettid()));
    const Case cases[] = {
        {"none: the recorder's own", std::nullopt, ours},
        {"background work", backgroundWorkScheduling(), {SCHED_IDLE, 19, testing::ObservedIoClass::idle}},
        {"batch, I/O unchanged",
         LoweredScheduling{SCHED_BATCH, 10, IoClass::unchanged},
         {SCHED_BATCH, 10, ours.io}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shell replaces itself with sleep: what the program runs as after exec is what is seen.
        auto launch = shell("exec sleep 30");
        launch.scheduling = c.scheduling;
        const auto child = Subprocess::spawn(launch);
        const auto seen = testing::observedScheduling(child->pid());
        EXPECT_EQ(seen.policy, c.expected.policy);
        EXPECT_EQ(seen.niceness, c.expected.niceness);
        EXPECT_EQ(seen.io, c.expected.io);
    }
    // The launching thread itself is untouched.
    const auto after = testing::observedScheduling(::getpid(), static_cast<pid_t>(::gettid()));
    EXPECT_EQ(after.policy, ours.policy);
    EXPECT_EQ(after.niceness, ours.niceness);
    EXPECT_EQ(after.io, ours.io);
}

// The session and process group of a process, from /proc/<pid>/stat (fields 6 and 5).
std::pair<pid_t, pid_t> sessionAndGroupOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    fields >> state >> parent >> group >> session;
    return {session, group};
}

TEST(Subprocess, ASessionOfItsOwnIsTheChildsGroupAndItsChildrensWithItsAutogroupLowered) {
    const auto ours = autogroupOf(::getpid());
    if (!ours) {
        GTEST_SKIP() << "this kernel keeps no autogroups";
    }
    struct Case {
        const char* name;
        std::optional<int> autogroupNiceness;
        int expectedNiceness;
    };
    const Case cases[] = {{"a session only", std::nullopt, 0}, {"its autogroup at nice 19", 19, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The child starts a grandchild, which must share its session and autogroup, and names it.
        auto launch = shell("sleep 30 & echo $!; exec sleep 30");
        launch.ownSession = Subprocess::Launch::OwnSession{c.autogroupNiceness};
        const auto child = Subprocess::spawn(launch);
        std::mutex mutex;
        std::string output;
        child->startReaders({.onStdout = [&](std::string_view chunk) {
            const std::lock_guard lock(mutex);
            output.append(chunk);
        }});
        ASSERT_TRUE(testing::eventually([&] {
            const std::lock_guard lock(mutex);
            return output.find('\n') != std::string::npos;
        }));
        const pid_t grandchild = [&] {
            const std::lock_guard lock(mutex);
            return static_cast<pid_t>(std::stol(output));
        }();
        EXPECT_EQ(sessionAndGroupOf(child->pid()), std::make_pair(child->pid(), child->pid()));
        EXPECT_EQ(sessionAndGroupOf(grandchild).first, child->pid());
        const auto autogroup = autogroupOf(child->pid());
        ASSERT_TRUE(autogroup.has_value());
        EXPECT_NE(autogroup->name, ours->name);
        EXPECT_EQ(autogroup->niceness, c.expectedNiceness);
        EXPECT_EQ(autogroupOf(grandchild), autogroup);
        ::kill(grandchild, SIGKILL);
    }
    // The recorder's own session and autogroup are untouched.
    EXPECT_EQ(autogroupOf(::getpid()), ours);
}

TEST(Subprocess, NicenessIsOnlyEverRaised) {
    // A thread already nicer than the scheduling asks keeps its niceness (the child inherits it).
    std::thread nicerLauncher([] {
        ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 15), 0);
        auto launch = shell("exec sleep 30");
        launch.scheduling = LoweredScheduling{SCHED_BATCH, 10, IoClass::unchanged};
        const auto child = Subprocess::spawn(launch);
        EXPECT_EQ(testing::observedScheduling(child->pid()).niceness, 15);
    });
    nicerLauncher.join();
}

TEST(Subprocess, AProgramThatCannotStartIsAnErrorWithItsReason) {
    const testing::TemporaryHome scratch;
    const auto notExecutable = scratch.writeFile("program", "#!/bin/sh\n");  // mode 0644: no one may run it
    struct Case {
        const char* name;
        std::filesystem::path executable;
        std::errc reason;
    };
    const std::vector<Case> cases = {
        {"missing", "/nonexistent/orvalen-program", std::errc::no_such_file_or_directory},
        {"not executable", notExecutable, std::errc::permission_denied},
        {"a folder", scratch.path(), std::errc::permission_denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Subprocess::spawn({c.executable, {}, {}});
            ADD_FAILURE() << "started";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(c.reason)) << error.what();
            // Whoever reads the error learns what could not be started, not only why.
            EXPECT_EQ(std::string(error.what()), "cannot start " + c.executable.string() + ": " +
                                                     std::make_error_code(c.reason).message());
        }
    }
}

TEST(Subprocess, SeveralMegabytesOnBothStreamsArriveWholeAndInOrder) {
    // Far more than a pipe holds: without readers the child would block for ever.
    const auto result = runToEnd(shell("seq 1 400000; seq 1 400000 >&2"));
    std::string expected;
    for (int i = 1; i <= 400000; ++i) {
        expected += std::to_string(i) + "\n";
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.standardOutput == expected) << result.standardOutput.size() << " bytes";
    EXPECT_TRUE(result.standardError == expected) << result.standardError.size() << " bytes";
}

TEST(Subprocess, ReadAvailableTakesWhatThePipeHoldsWithoutWaitingForItsEnd) {
    // The grandchild keeps standard output open for 30 s: its end of file would come only then.
    auto child = Subprocess::spawn(shell("echo early; sleep 30 & echo $! >&2"));
    ASSERT_TRUE(child->waitForExit(10s));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(child->readAvailable(Subprocess::Stream::standardOutput), "early\n");
    const auto grandchild = std::stoi(child->readAvailable(Subprocess::Stream::standardError));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ::kill(grandchild, SIGKILL);
}

TEST(Subprocess, ReadAvailableStopsAtOnePipesCapacityWhileAGrandchildWritesOn) {
    // The shell ends once `yes` waits on the full pipe (its wait channel a pipe write), however slow
    // the machine is to start it; after 10 s it ends all the same.
    auto child = Subprocess::spawn(
        shell("yes orvalen & for i in $(seq 1000); do "
              "case \"$(cat /proc/$!/wchan 2>/dev/null)\" in *pipe_write) break;; esac; sleep 0.01; done"));
    ASSERT_TRUE(child->waitForExit(10s));
    const auto drained = child->readAvailable(Subprocess::Stream::standardOutput);
    EXPECT_GT(drained.size(), 0U);
    EXPECT_LE(drained.size(), 65536U);  // a new pipe's capacity
    child->closeOutput();               // `yes` now dies of SIGPIPE
}

TEST(Subprocess, StoppedReadersHandOverNothingMoreAndLeaveTheRestInThePipe) {
    const testing::TemporaryHome scratch;
    const auto fifo = scratch.path() / "go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Writes its second line only once the test has stopped the readers and says go.
    auto child = Subprocess::spawn(shell("echo one; read x < '" + fifo.string() + "'; echo two"));
    std::mutex mutex;
    std::condition_variable changed;
    std::string seen;
    child->startReaders({.onStdout = [&](std::string_view chunk) {
        std::lock_guard lock(mutex);
        seen.append(chunk);
        changed.notify_all();
    }});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return seen == "one\n"; }));
    }
    child->stopReaders();
    const int go = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(go, 0);
    ASSERT_EQ(::write(go, "go\n", 3), 3);
    ::close(go);
    ASSERT_TRUE(child->waitForExit(10s));
    EXPECT_EQ(child->readAvailable(Subprocess::Stream::standardOutput), "two\n");
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, "one\n");
}

TEST(Subprocess, AChildLetGoOfIsTerminatedKilledAfterItsGraceAndReaped) {
    // It ignores SIGTERM, so only the SIGKILL after the grace period ends it.
    auto child = Subprocess::spawn(shell("trap '' TERM; echo ready; exec sleep 30"));
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    child->startReaders({.onStdout = [&](std::string_view) {
        std::lock_guard lock(mutex);
        ready = true;
        changed.notify_all();
    }});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ready; }));
    }
    const pid_t pid = child->pid();
    const auto released = std::chrono::steady_clock::now();
    Subprocess::release(std::move(child), 300ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(::kill(pid, 0), 0) << "ended before its grace period was over";
    EXPECT_TRUE(testing::processIsGone(pid));
    EXPECT_GE(std::chrono::steady_clock::now() - released, 300ms);
}

}  // namespace
}  // namespace orvalen

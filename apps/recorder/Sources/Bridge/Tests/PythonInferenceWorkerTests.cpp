// PythonInferenceWorkerTests.cpp: the adapter against a real bridge child with the script's
// built-in test backend, over a real Unix socket under a private temporary folder.
#include <Bridge/BridgeFailureReportFile.h>
#include <Bridge/InferenceWorker.python.adapter.h>
#include <Bridge/PythonBridgeError.h>
#include "PlayedServiceManager.h"
#include <Foundation/SchedulingGroups.h>

#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/BridgeTestModel.h>
#include <OrvalenTestSupport/BridgeTestPriority.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/ObservedScheduling.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvalen::bridge {
namespace {

using namespace std::chrono_literals;
using orvalen::testing::ScopedLogCapture;
using testing::installBridgeTestPython;
using testing::MapEnvironment;
using testing::ScopedEnvironmentVariable;
using testing::TemporaryHome;
using testing::writeTestFrame;
using testing::writeTestVlmModel;

const std::string model = "/models/test-vlm";

std::optional<statusfiles::BridgeFailureReport> readFailureReport() {
    return statusfiles::BridgeFailureReport::read(statusfiles::BridgeFailureReport::reportPath());
}

std::string fakeJpeg(int width, int height) {
    std::string bytes = "\xff\xd8\xff\xc0";
    bytes += std::string{0, 11, 8};
    bytes += {static_cast<char>(height >> 8), static_cast<char>(height & 0xff), static_cast<char>(width >> 8),
              static_cast<char>(width & 0xff)};
    bytes += std::string{1, 1, 0x11, 0};
    return bytes + "\xff\xd9";
}

template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = 15s) {
    return testing::eventually(std::move(predicate), timeout);
}

class PythonBridgeAdapterTest : public ::testing::Test {
protected:
    PythonBridgeAdapterTest() {
        char pattern[] = "/tmp/obXXXXXX";
        socketFolder_ = ::mkdtemp(pattern);
        socketPath_ = (socketFolder_ / "rec-vlm.sock").string();
        socket_.emplace("ORVALEN_MLX_RECORDER_SOCKET", socketPath_);
        bridge_.emplace("ORVALEN_BRIDGE_PATH", testing::bridgeTestBackendScript().string());
        qos_.emplace(testing::kBridgeLaunchQosVariable, testing::kBridgeAtTestPriority);
        modelOverride_.emplace("ORVALEN_VLM_MODEL", std::nullopt);
        const auto venv = home_.orvalenFolder() / "venv" / "bin";
        std::filesystem::create_directories(venv);
        std::filesystem::create_symlink("/usr/bin/python3", venv / "python3");
    }
    ~PythonBridgeAdapterTest() override {
        if (adapter_) {
            await(adapter_->stop());
        }
        adapter_.reset();
        runtime_.reset();
        std::filesystem::remove_all(socketFolder_);
    }

    std::shared_ptr<PythonInferenceWorker> makeAdapter(
        const Environment& environment = processEnvironment(), const std::string& modelPath = model,
        PythonBridgeTimings timings = {.connectRetryDelay = 10ms, .stopGrace = 300ms},
        BridgeSchedulingPorts scheduling = {}) {
        adapter_ = PythonInferenceWorker::create(runtime_->executor(), modelPath, environment, systemClock(),
                                                 timings, std::move(scheduling));
        adapter_->setOnStartupFailed([this]() -> asio::awaitable<void> {
            ++startupFailures_;
            co_return;
        });
        return adapter_;
    }

    template <typename T>
    T await(asio::awaitable<T> work) {
        return asio::co_spawn(runtime_->executor(), std::move(work), asio::use_future).get();
    }

    void startAndWaitUntilReady() {
        await(adapter_->start());
        ASSERT_TRUE(waitUntil([&] { return await(adapter_->isReady()); })) << "the bridge never became ready";
    }

    void waitUntilDead() {
        ASSERT_TRUE(
            waitUntil([&] { return await(adapter_->currentBridgeState()).state == BridgeState::dead; }));
    }

    PythonBridgeError::Kind errorKindOf(asio::awaitable<std::string> work) {
        try {
            await(std::move(work));
        } catch (const PythonBridgeError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no PythonBridgeError";
        return PythonBridgeError::Kind::socketError;
    }

    std::vector<store::DbFrame> writeFrames(int count) {
        std::vector<store::DbFrame> frames;
        for (int i = 0; i < count; ++i) {
            const auto path = home_.writeFile("frames/f" + std::to_string(i) + ".jpg", fakeJpeg(100 + i, 50));
            store::DbFrame frame;
            frame.id = "frame-" + std::to_string(i);
            frame.timestamp = 1718000000 + i;
            frame.imagePath = path.string();
            frames.push_back(frame);
        }
        return frames;
    }

    TemporaryHome home_;
    std::filesystem::path socketFolder_;
    std::string socketPath_;
    std::optional<ScopedEnvironmentVariable> socket_, bridge_, modelOverride_, qos_;
    std::optional<Runtime> runtime_{std::in_place, 2};
    std::shared_ptr<PythonInferenceWorker> adapter_;
    std::atomic<int> startupFailures_{0};
};

// The tests that launch the real bridge script (the others fail before any launch).
class PythonBridgeAdapterSlow : public PythonBridgeAdapterTest {};

TEST_F(PythonBridgeAdapterSlow, StartsAnswersAndStops) {
    writeBridgeFailureReport({"t", "p", "b", "m", "s", "an earlier failure"});
    ScopedLogCapture logs;
    makeAdapter();
    EXPECT_EQ(adapter_->bridgePID(), 0);
    await(adapter_->start());
    EXPECT_NE(await(adapter_->currentBridgeState()).since, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return await(adapter_->isReady()); }));
    const pid_t pid = adapter_->bridgePID();
    EXPECT_GT(pid, 0);
    EXPECT_FALSE(readFailureReport());
    const auto idle = await(adapter_->currentBridgeState());
    EXPECT_EQ(idle.state, BridgeState::idle);
    EXPECT_EQ(idle.since, std::nullopt);
    EXPECT_TRUE(logs.contains("[PythonBridge] ✅ Model verified: " + model));
    EXPECT_TRUE(logs.contains("[PythonBridge] Ready. Socket connected at " + socketPath_));
    EXPECT_TRUE(logs.contains("[PythonBridge] Python PID: " + std::to_string(pid)));

    EXPECT_TRUE(await(adapter_->ping()));
    const auto descriptions = await(adapter_->analyzeFrames(writeFrames(5)));
    ASSERT_EQ(descriptions.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(descriptions[i].frameIndex, i);
        EXPECT_TRUE(descriptions[i].description.starts_with("Image " + std::to_string(100 + i) + "x50 ("))
            << descriptions[i].description;
        EXPECT_EQ(descriptions[i].activity, "other");
        EXPECT_EQ(descriptions[i].apps, std::vector<std::string>{"Test Backend"});
        ASSERT_TRUE(descriptions[i].vlmStats);
        EXPECT_EQ(descriptions[i].vlmStats->batchSize, 5);
        EXPECT_EQ(descriptions[i].vlmStats->model, model);
        EXPECT_EQ(descriptions[i].vlmStats->inferenceMs, 250);
    }
    EXPECT_TRUE(await(adapter_->analyzeFrames({})).empty());
    EXPECT_EQ(await(adapter_->generateText("héllo", 20)), "echo: héllo");
    const auto stdoutLog =
        TemporaryHome::readFile(home_.orvalenFolder() / "logs" / "mlx-bridge-recorder-vlm-stdout.log");
    EXPECT_NE(stdoutLog.find("\"status\": \"ready\""), std::string::npos);

    await(adapter_->stop());
    EXPECT_EQ(adapter_->bridgePID(), 0);
    EXPECT_TRUE(testing::processIsGone(pid, 0s));
    EXPECT_EQ(await(adapter_->currentBridgeState()).state, BridgeState::dead);
    EXPECT_FALSE(std::filesystem::exists(socketPath_));
    EXPECT_FALSE(await(adapter_->ping()));
    EXPECT_EQ(startupFailures_, 0);
}

// The socket's name is the recorder's: the bridge listens where the setting says, whatever the
// name's ending.
TEST_F(PythonBridgeAdapterSlow, TheBridgeListensOnTheSocketTheSettingNames) {
    const std::string chosen = (socketFolder_ / "chosen.sock").string();
    const MapEnvironment environment({{"HOME", home_.path().string()},
                                      {"ORVALEN_MLX_RECORDER_SOCKET", chosen},
                                      {"ORVALEN_BRIDGE_PATH", testing::bridgeTestBackendScript().string()},
                                      {testing::kBridgeLaunchQosVariable, testing::kBridgeAtTestPriority}});
    makeAdapter(environment);
    startAndWaitUntilReady();
    EXPECT_TRUE(std::filesystem::exists(chosen));
    EXPECT_FALSE(std::filesystem::exists(socketFolder_ / "chosen-vlm.sock"));
    EXPECT_TRUE(await(adapter_->ping()));
}

TEST_F(PythonBridgeAdapterSlow, TimeOutThenAGoodRequestSkipsTheLateReply) {
    // The bridge answers the first request after 1.5 s, half a second past its time-out, and the
    // second one as soon as it has sent that late reply, half a second within its own.
    ScopedEnvironmentVariable slow("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "slow");
    ScopedEnvironmentVariable delay("ORVALEN_BRIDGE_TEST_DELAY", "1.5");
    ScopedEnvironmentVariable timeout("ORVALEN_VLM_TIMEOUT", "1");
    // Under the first request the bridge sleeps, and its times are played as a sleeping bridge's: on a
    // busy machine its own, read at the slice's two ends, can show a thread of it ready to run at
    // both (its parent watch wakes every half second), which rightly keeps that slice from counting
    // (TheReplyTimeOutCountsOnlyTheTimeTheBridgeCanRun) and would leave this request no time-out.
    // The second request is timed with the bridge's own times.
    auto firstAsked = std::make_shared<std::atomic<bool>>(true);
    PythonBridgeTimings timings{.connectRetryDelay = 10ms, .stopGrace = 300ms};
    timings.processorTimes = [firstAsked](pid_t bridge) -> std::optional<ProcessorTimes> {
        if (*firstAsked) {
            return ProcessorTimes{0ns, 0ns, false, {}};
        }
        return processorTimesOf(bridge);
    };
    ScopedLogCapture logs;
    makeAdapter(processEnvironment(), model, timings);
    startAndWaitUntilReady();
    try {
        await(adapter_->generateText("first", 10));
        FAIL() << "no time-out";
    } catch (const PythonBridgeError& error) {
        EXPECT_EQ(error.kind(), PythonBridgeError::Kind::inferenceTimeout);
        EXPECT_EQ(error.description(), "VLM inference timed out after 1s");
    }
    *firstAsked = false;
    EXPECT_TRUE(logs.contains("[PythonBridge] Inference timed out after 1s"));
    EXPECT_TRUE(await(adapter_->isReady()));
    EXPECT_EQ(await(adapter_->currentBridgeState()).state, BridgeState::idle);
    // The bridge answers the first request late, before this one: that reply must not be taken.
    EXPECT_EQ(await(adapter_->generateText("second", 10)), "echo: second");
}

TEST_F(PythonBridgeAdapterSlow, StartupFailuresWriteTheReportAndCallBack) {
    struct Case {
        const char* misbehaviour;
        std::string reason;
        std::string logLine;
    };
    const Case cases[] = {
        {"exit-before-ready", "Bridge process exited before ready signal",
         "[PythonBridge] Bridge process exited before ready signal"},
        {"killed-before-ready", "Bridge process exited before ready signal: killed by SIGBUS (signal 7)",
         "[PythonBridge] The bridge was killed by SIGBUS (signal 7) before its ready line"},
        {"wrong-model", "Model mismatch: expected CDN model, but bridge loaded " + model + "-other",
         "[PythonBridge] ❌ MODEL MISMATCH: expected '" + model + "', got '" + model + "-other'"},
        {"no-socket", "Socket connect failed: Unix socket error: connect() failed after 5 attempts",
         "[PythonBridge] Socket connect attempt 5/5 failed (errno=2), retrying..."},
    };
    for (const auto& c : cases) {
        ScopedEnvironmentVariable misbehaviour("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", c.misbehaviour);
        ScopedLogCapture logs;
        startupFailures_ = 0;
        makeAdapter();
        await(adapter_->start());
        const pid_t pid = adapter_->bridgePID();
        ASSERT_TRUE(waitUntil([&] { return startupFailures_ == 1; })) << c.misbehaviour;
        const auto state = await(adapter_->currentBridgeState());
        EXPECT_EQ(state.state, BridgeState::dead) << c.misbehaviour;
        EXPECT_NE(state.since, std::nullopt);
        EXPECT_FALSE(await(adapter_->isReady()));
        EXPECT_EQ(adapter_->bridgePID(), 0);
        const auto report = readFailureReport();
        ASSERT_TRUE(report) << c.misbehaviour;
        EXPECT_EQ(report->reason, c.reason);
        EXPECT_EQ(report->modelId, model);
        EXPECT_EQ(report->socketPath, socketPath_);
        EXPECT_EQ(report->pythonPath, (home_.orvalenFolder() / "venv" / "bin" / "python3").string());
        EXPECT_TRUE(logs.contains(c.logLine)) << c.misbehaviour;
        EXPECT_TRUE(logs.contains("[PythonBridge] Startup failed — InferenceQueue will retry with backoff"));
        await(adapter_->stop());
        // The retired child is reaped when the adapter goes, which on a busy machine may wait for a
        // handler still queued on its strand to let go of it: gone soon after, if not at once.
        adapter_.reset();
        EXPECT_TRUE(testing::processIsGone(pid, 10s)) << c.misbehaviour;
        EXPECT_EQ(startupFailures_, 1) << c.misbehaviour;
    }
    // The next successful start-up clears the report.
    makeAdapter();
    startAndWaitUntilReady();
    EXPECT_FALSE(readFailureReport());
}

TEST_F(PythonBridgeAdapterSlow, PeerCheckRefusesASocketBoundByAnotherProcess) {
    ScopedEnvironmentVariable misbehaviour("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "no-socket");
    ScopedEnvironmentVariable delay("ORVALEN_BRIDGE_TEST_DELAY", "0.3");
    makeAdapter();
    await(adapter_->start());
    const pid_t bridgePid = adapter_->bridgePID();
    // An impostor listens on the path before the bridge reports ready.
    const int impostor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath_.c_str());
    ASSERT_EQ(::bind(impostor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(impostor, 4), 0);
    ASSERT_TRUE(waitUntil([&] { return startupFailures_ == 1; }));
    ::close(impostor);
    EXPECT_EQ(readFailureReport()->reason, "Socket connect failed: Unix socket error: the socket " +
                                               socketPath_ + " is served by process " +
                                               std::to_string(::getpid()) + " of user " +
                                               std::to_string(::getuid()) + ", not by the bridge (process " +
                                               std::to_string(bridgePid) + ")");
    EXPECT_FALSE(await(adapter_->isReady()));
}

TEST_F(PythonBridgeAdapterSlow, StoppingALoadingBridgeReportsItsEnd) {
    ScopedEnvironmentVariable misbehaviour("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "never-ready");
    makeAdapter();
    await(adapter_->start());
    const pid_t pid = adapter_->bridgePID();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(socketPath_); }));
    EXPECT_EQ(await(adapter_->currentBridgeState()).state, BridgeState::loading);
    EXPECT_FALSE(await(adapter_->isReady()));
    await(adapter_->stop());
    EXPECT_TRUE(testing::processIsGone(pid, 0s));
    ASSERT_TRUE(waitUntil([&] { return startupFailures_ == 1; }));
    EXPECT_EQ(readFailureReport()->reason, "Bridge process exited before ready signal");
}

TEST_F(PythonBridgeAdapterSlow, ABridgeClosingMidRequestIsDead) {
    ScopedEnvironmentVariable misbehaviour("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "close-mid-request");
    makeAdapter();
    startAndWaitUntilReady();
    try {
        await(adapter_->analyzeFrames(writeFrames(2)));
        FAIL() << "the closed connection went unnoticed";
    } catch (const PythonBridgeError& error) {
        EXPECT_EQ(error.kind(), PythonBridgeError::Kind::bridgeDied);
        EXPECT_TRUE(error.diedDuringRequest());
    }
    EXPECT_FALSE(await(adapter_->isReady()));
    EXPECT_EQ(await(adapter_->currentBridgeState()).state, BridgeState::idle);
    EXPECT_FALSE(await(adapter_->ping()));
    EXPECT_EQ(errorKindOf(adapter_->generateText("x", 5)), PythonBridgeError::Kind::notStarted);
}

TEST_F(PythonBridgeAdapterSlow, AChattyBridgeKeepsAnswering) {
    ScopedEnvironmentVariable misbehaviour("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "chatty-stdout");
    ScopedEnvironmentVariable timeout("ORVALEN_VLM_TIMEOUT", "10");
    makeAdapter();
    startAndWaitUntilReady();
    for (int i = 0; i < 4; ++i) {  // each reply comes after 256 KiB on standard output
        EXPECT_EQ(await(adapter_->generateText("n" + std::to_string(i), 5)), "echo: n" + std::to_string(i));
    }
    EXPECT_GT(
        std::filesystem::file_size(home_.orvalenFolder() / "logs" / "mlx-bridge-recorder-vlm-stdout.log"),
        1u << 20);
}

TEST_F(PythonBridgeAdapterSlow, StopKillsABridgeThatIgnoresSigterm) {
    ScopedEnvironmentVariable misbehaviour("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "ignore-sigterm");
    ScopedLogCapture logs;
    makeAdapter();
    startAndWaitUntilReady();
    const pid_t pid = adapter_->bridgePID();
    await(adapter_->stop());
    EXPECT_TRUE(logs.contains("[PythonBridge] Process did not exit after 5s SIGTERM — sending SIGKILL"));
    EXPECT_TRUE(testing::processIsGone(pid, 0s));
    EXPECT_EQ(adapter_->bridgePID(), 0);
}

TEST_F(PythonBridgeAdapterSlow, TerminateSyncSignalsTheRunningBridge) {
    ScopedLogCapture logs;
    makeAdapter();
    adapter_->terminateSync();  // nothing runs: nothing happens
    startAndWaitUntilReady();
    const pid_t pid = adapter_->bridgePID();
    adapter_->terminateSync();
    EXPECT_TRUE(logs.contains("[PythonBridge] terminateSync: sent SIGTERM to PID " + std::to_string(pid)));
    EXPECT_EQ(logs.messagesStartingWith("[PythonBridge] terminateSync").size(), 1u);
    EXPECT_TRUE(testing::processIsGone(pid, 15s));
    // The bridge ended because the recorder asked it to: the request finds it stopped, not dead.
    EXPECT_EQ(errorKindOf(adapter_->generateText("x", 5)), PythonBridgeError::Kind::stopped);
}

// A bridge that the recorder itself ends under a request (a quit signals it, a pipeline rebuild
// stops it) has not died on that request: the request fails as stopped, which costs its frames no
// try, and a bridge started again afterwards answers as before.
TEST_F(PythonBridgeAdapterSlow, ABridgeEndedByTheRecorderUnderARequestIsStoppedNotDead) {
    ScopedEnvironmentVariable slow("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "slow");
    ScopedEnvironmentVariable delay("ORVALEN_BRIDGE_TEST_DELAY", "60");
    const std::pair<const char*, std::function<void()>> endings[] = {
        {"terminateSync (the quit)", [&] { adapter_->terminateSync(); }},
        {"stop (a rebuild)", [&] { await(adapter_->stop()); }},
    };
    makeAdapter();
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        startAndWaitUntilReady();
        auto inFlight =
            asio::co_spawn(runtime_->executor(), adapter_->analyzeFrames(writeFrames(2)), asio::use_future);
        ASSERT_TRUE(waitUntil([&] { return await(adapter_->currentBridgeState()).method == "vlm_infer"; }));
        end();
        try {
            inFlight.get();
            ADD_FAILURE() << "the request outlived its bridge";
        } catch (const PythonBridgeError& error) {
            EXPECT_EQ(error.kind(), PythonBridgeError::Kind::stopped);
            EXPECT_EQ(error.cause(), analysis::InferenceWorkerError::Cause::stopped);
            EXPECT_FALSE(error.diedDuringRequest());
        }
        EXPECT_FALSE(await(adapter_->isReady()));
        await(adapter_->stop());
    }
    // A bridge of a new launch that dies under a request on its own is dead again, as before.
    ScopedEnvironmentVariable misbehaviour("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "close-mid-request");
    startAndWaitUntilReady();
    try {
        await(adapter_->analyzeFrames(writeFrames(1)));
        ADD_FAILURE() << "the closed connection went unnoticed";
    } catch (const PythonBridgeError& error) {
        EXPECT_EQ(error.kind(), PythonBridgeError::Kind::bridgeDied);
        EXPECT_TRUE(error.diedDuringRequest());
    }
}

TEST_F(PythonBridgeAdapterSlow, TheReplyTimeOutCountsOnlyTheTimeTheBridgeCanRun) {
    // The bridge answers its first request after 1.2 s; the time-out is 0.5 s, counted in 50 ms
    // slices. The bridge's processor times are played: in every slice it waited for a processor
    // longer than it ran (held back), it was ready to run but the kernel had not yet added its wait
    // (held back longer than a slice), it ran, it slept, or its times could not be read.
    struct Case {
        const char* name;
        std::chrono::nanoseconds runningPerSlice;
        std::chrono::nanoseconds waitingPerSlice;
        bool runnable;
        bool readable;
        bool timesOut;
    };
    const Case cases[] = {
        {"held back by other programs: the wait does not count", 1ms, 40ms, true, true, false},
        {"held back so long that no wait is added yet: it does not count", 0ms, 0ms, true, true, false},
        {"running: the time-out counts", 40ms, 1ms, true, true, true},
        {"ready to run a little more than a quarter of the time: the time-out counts", 13ms, 2ms, true, true,
         true},
        {"asleep: the time-out counts", 0ms, 0ms, false, true, true},
        {"asleep, waking now and then: the time-out counts", 0ms, 2ms, false, true, true},
        {"times unreadable: the clock alone", 1ms, 40ms, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironmentVariable slow("ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", "slow");
        ScopedEnvironmentVariable delay("ORVALEN_BRIDGE_TEST_DELAY", "1.2");
        ScopedEnvironmentVariable timeout("ORVALEN_VLM_TIMEOUT", "0.5");
        auto played = std::make_shared<std::atomic<int>>(0);
        PythonBridgeTimings timings{.connectRetryDelay = 10ms, .stopGrace = 300ms, .replySlice = 50ms};
        timings.processorTimes = [c, played](pid_t) -> std::optional<ProcessorTimes> {
            if (!c.readable) {
                return std::nullopt;
            }
            const int reads = ++*played;
            return ProcessorTimes{c.runningPerSlice * reads, c.waitingPerSlice * reads, c.runnable, {}};
        };
        ScopedLogCapture logs;
        makeAdapter(processEnvironment(), model, timings);
        startAndWaitUntilReady();
        if (c.timesOut) {
            EXPECT_EQ(errorKindOf(adapter_->generateText("first", 10)),
                      PythonBridgeError::Kind::inferenceTimeout);
        } else {
            EXPECT_EQ(await(adapter_->generateText("first", 10)), "echo: first");
            EXPECT_EQ(logs.messagesStartingWith("[PythonBridge] The bridge waits for a processor").size(),
                      1u);
        }
        await(adapter_->stop());
    }
}

// The session of a process, from /proc/<pid>/stat (field 6).
pid_t sessionOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    return session;
}

TEST_F(PythonBridgeAdapterSlow, TheBridgeRunsAsBackgroundWorkUnlessTheSettingSaysOtherwise) {
    const auto ours = testing::observedScheduling(::getpid(), static_cast<pid_t>(::gettid()));
    const testing::ObservedScheduling background{SCHED_IDLE, 19, testing::ObservedIoClass::idle};
    // Where the kernel keeps autogroups, the test's own process stands for a recorder whose share the
    // autogroups decide (whatever decides it on this machine): a lowered bridge gets a session of its
    // own, whose autogroup it lowers.
    const std::optional<Autogroup> ourAutogroup = autogroupOf(::getpid());
    const SchedulingGroup recorderGroup =
        ourAutogroup ? SchedulingGroup{SchedulingGroupKind::autogroup, ourAutogroup->name, std::nullopt}
                     : SchedulingGroup{};
    struct Case {
        std::optional<std::string> setting;
        std::string loggedClass;
        testing::ObservedScheduling expected;
        std::optional<int> ownAutogroupNiceness;  // none: the recorder's session and autogroup
    };
    const Case cases[] = {
        {std::nullopt, "default", background, 19},
        {"Background", "background", background, 19},
        {"utility", "utility", {SCHED_BATCH, std::max(ours.niceness, 10), ours.io}, 10},
        {"userInitiated", "userInitiated", ours, std::nullopt},
        {"userInteractive", "userInteractive", ours, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or("unset"));
        qos_.emplace(testing::kBridgeLaunchQosVariable, c.setting);
        ScopedLogCapture logs;
        makeAdapter(processEnvironment(), model, {.connectRetryDelay = 10ms, .stopGrace = 300ms},
                    {.recorderGroup = [recorderGroup] { return recorderGroup; }});
        // Seen as soon as the child runs: the scheduling is set before exec, and an idle-class bridge
        // may wait long on a busy machine before it gets as far as its ready line.
        await(adapter_->start());
        const pid_t pid = adapter_->bridgePID();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(
            logs.contains("[PythonBridge] Launch experiments: resolveSymlinks=false sanitizeEnv=false qos=" +
                          c.loggedClass));
        const auto seen = testing::observedScheduling(pid);
        EXPECT_EQ(seen.policy, c.expected.policy);
        EXPECT_EQ(seen.niceness, c.expected.niceness);
        EXPECT_EQ(seen.io, c.expected.io);
        // A lowered bridge leads a session of its own; the interactive classes keep the recorder's.
        EXPECT_EQ(sessionOf(pid) == pid, c.ownAutogroupNiceness.has_value());
        if (ourAutogroup) {
            const auto autogroup = autogroupOf(pid);
            ASSERT_TRUE(autogroup.has_value());
            if (c.ownAutogroupNiceness) {
                EXPECT_NE(autogroup->name, ourAutogroup->name);
                EXPECT_EQ(autogroup->niceness, *c.ownAutogroupNiceness);
                EXPECT_TRUE(logs.contains(
                    "[PythonBridge] Scheduling group: a session of its own, with its autogroup " +
                    autogroup->name + " at nice " + std::to_string(*c.ownAutogroupNiceness)));
            } else {
                EXPECT_EQ(autogroup, ourAutogroup);
            }
        }
        EXPECT_TRUE(logs.messagesStartingWith("[PythonBridge] Beside a busy program").empty());
        await(adapter_->stop());
        EXPECT_TRUE(testing::processIsGone(pid));
    }
}

TEST_F(PythonBridgeAdapterSlow,
       EveryStartAsksTheServiceManagerForAScopeAndSaysOnceWhatTheBridgeMayTakeWithout) {
    // A recorder in the app slice of a user's service manager whose cgroups decide its share.
    const std::string manager = "/user.slice/user-1000.slice/user@1000.service";
    const SchedulingGroup appSlice{SchedulingGroupKind::cgroup, manager + "/app.slice", manager};
    qos_.emplace(testing::kBridgeLaunchQosVariable, std::nullopt);
    PlayedServiceManager serviceManager;
    ScopedLogCapture logs;
    makeAdapter(processEnvironment(), model, {.connectRetryDelay = 10ms, .stopGrace = 300ms},
                {.serviceManager = &serviceManager, .recorderGroup = [appSlice] { return appSlice; }});
    const auto fallback = "[PythonBridge] Beside a busy program outside the cgroup " + manager +
                          "/app.slice, the bridge may take up to half of each processor it computes on: it "
                          "yields only to the programs in that cgroup";
    // Given, refused, refused again, given: a restart asks anew each time, and the fallback's note
    // is said once.
    const std::vector<ScopeOutcome> answers = {{true, kIdleCpuWeight, ""},
                                               {false, kIdleCpuWeight, "no manager"},
                                               {false, kIdleCpuWeight, "no manager"},
                                               {true, 1, ""}};
    std::vector<pid_t> bridges;
    for (const ScopeOutcome& answer : answers) {
        serviceManager.answer(answer);
        await(adapter_->start());
        bridges.push_back(adapter_->bridgePID());
        ASSERT_GT(bridges.back(), 0);
        EXPECT_EQ(sessionOf(bridges.back()), bridges.back());
        await(adapter_->stop());
        EXPECT_TRUE(testing::processIsGone(bridges.back()));
    }
    const auto requests = serviceManager.requests();
    ASSERT_EQ(requests.size(), answers.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].pid, bridges[i]);
        EXPECT_EQ(requests[i].unitName, bridgeScopeName(bridges[i]));
        EXPECT_EQ(requests[i].slice, "-.slice");
        EXPECT_EQ(requests[i].cpuWeight, kIdleCpuWeight);
    }
    EXPECT_TRUE(logs.contains(
        "[PythonBridge] Scheduling group: a scope of its own from the user's service manager, " +
        bridgeScopeName(bridges[0]) + " at CPUWeight=idle, in the manager's root slice (" + manager + ")"));
    EXPECT_TRUE(logs.contains("[PythonBridge] Scheduling group: the recorder's, the cgroup " + manager +
                              "/app.slice (the user's service manager made no scope: no manager)"));
    EXPECT_TRUE(logs.contains(
        "[PythonBridge] Scheduling group: a scope of its own from the user's service manager, " +
        bridgeScopeName(bridges[3]) + " at CPUWeight=1, in the manager's root slice (" + manager + ")"));
    EXPECT_EQ(logs.messagesStartingWith(fallback).size(), 1u);
}

TEST_F(PythonBridgeAdapterTest, ALaunchThatFailsWritesNoReport) {
    std::filesystem::remove(home_.orvalenFolder() / "venv" / "bin" / "python3");
    ScopedLogCapture logs;
    makeAdapter();
    await(adapter_->start());
    const auto python = (home_.orvalenFolder() / "venv" / "bin" / "python3").string();
    EXPECT_TRUE(logs.contains(
        "[PythonBridge] Spawn preflight: pythonExists=false pythonExecutable=false bridgeExists=true"));
    EXPECT_TRUE(logs.contains(
        "[PythonBridge] Failed to spawn bridge process: No such file or directory python=" + python +
        " pythonExists=false pythonExecutable=false bridge=" + adapter_->bridgePath() +
        " bridgeExists=true"));
    EXPECT_EQ(await(adapter_->currentBridgeState()).state, BridgeState::dead);
    EXPECT_EQ(adapter_->bridgePID(), 0);
    EXPECT_FALSE(readFailureReport());
    EXPECT_EQ(startupFailures_, 0);
}

TEST_F(PythonBridgeAdapterTest, ASocketPathTooLongForAnAddressIsAFailedStartThatSaysSo) {
    const std::string longPath = "/tmp/" + std::string(120, 's') + "-vlm.sock";
    socket_.emplace("ORVALEN_MLX_RECORDER_SOCKET", longPath);
    ScopedLogCapture logs;
    makeAdapter();
    await(adapter_->start());
    EXPECT_TRUE(
        logs.contains("[PythonBridge] Cannot use the bridge socket: socket path is too long for a Unix "
                      "socket address (" +
                      std::to_string(longPath.size()) + " bytes, at most 107): " + longPath +
                      " (ORVALEN_MLX_RECORDER_SOCKET names another)"));
    EXPECT_EQ(adapter_->bridgePID(), 0) << "nothing was launched";
    EXPECT_EQ(await(adapter_->currentBridgeState()).state, BridgeState::dead);
    EXPECT_EQ(startupFailures_, 1);
    const auto report = readFailureReport();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->reason.starts_with("Cannot use the bridge socket: socket path is too long"))
        << report->reason;
}

TEST_F(PythonBridgeAdapterTest, WithoutAHomeFolderNothingStarts) {
    const MapEnvironment noHome({{"ORVALEN_MLX_RECORDER_SOCKET", socketPath_}});
    ScopedLogCapture logs;
    makeAdapter(noHome);
    await(adapter_->start());
    EXPECT_TRUE(logs.contains("[PythonBridge] Cannot resolve home folder — bridge not started"));
    EXPECT_TRUE(logs.messagesStartingWith("[PythonBridge] Starting").empty());
    EXPECT_EQ(await(adapter_->currentBridgeState()).state, BridgeState::dead);
    EXPECT_EQ(adapter_->bridgePID(), 0);
    EXPECT_EQ(startupFailures_, 0);
    EXPECT_FALSE(std::filesystem::exists(home_.orvalenFolder() / "last-bridge-error.json"));
}

TEST(PythonBridgeAdapterSettings, ReadFromTheEnvironment) {
    Runtime runtime(1);
    struct Case {
        MapEnvironment::Variables environment;
        std::string socketPath;
        std::int64_t maxTokens;
        double timeout;
    };
    // No runtime folder in these environments: the socket's default place is the data folder.
    const std::string dataFolderSocket = "/home/ana/.orvalen/orvalen-recorder-vlm.sock";
    const Case cases[] = {
        {{}, dataFolderSocket, 2000, 180},
        {{{"ORVALEN_VLM_MAX_TOKENS", ""}, {"ORVALEN_VLM_TIMEOUT", "abc"}}, dataFolderSocket, 2000, 180},
        {{{"ORVALEN_VLM_MAX_TOKENS", "abc"}, {"ORVALEN_VLM_TIMEOUT", "2.5"}}, dataFolderSocket, 2000, 2.5},
        {{{"ORVALEN_VLM_MAX_TOKENS", "+300"},
          {"ORVALEN_VLM_TIMEOUT", "inf"},
          {"ORVALEN_MLX_RECORDER_SOCKET", "/s"}},
         "/s",
         300,
         180},
        // Out of range: every request would time out at once, or ask the model for no tokens.
        {{{"ORVALEN_VLM_MAX_TOKENS", "-5"}, {"ORVALEN_VLM_TIMEOUT", "-1"}}, dataFolderSocket, 2000, 180},
        {{{"ORVALEN_VLM_MAX_TOKENS", "0"}, {"ORVALEN_VLM_TIMEOUT", "0"}}, dataFolderSocket, 2000, 180},
        {{{"ORVALEN_VLM_MAX_TOKENS", "32769"}, {"ORVALEN_VLM_TIMEOUT", "86401"}},
         dataFolderSocket,
         2000,
         180},
        {{{"ORVALEN_VLM_MAX_TOKENS", "32768"}, {"ORVALEN_VLM_TIMEOUT", "0.1"}}, dataFolderSocket, 32768, 0.1},
    };
    for (const auto& c : cases) {
        MapEnvironment::Variables variables = c.environment;
        variables["HOME"] = "/home/ana";
        const MapEnvironment environment(variables);
        const auto adapter = PythonInferenceWorker::create(runtime.executor(), "/m", environment);
        EXPECT_EQ(adapter->socketPath(), c.socketPath);
        EXPECT_EQ(adapter->maxTokens(), c.maxTokens);
        EXPECT_EQ(adapter->inferenceTimeout(), c.timeout);
        EXPECT_EQ(adapter->modelId(), "/m");
        EXPECT_EQ(adapter->modelSource(), "local CDN asset");
    }
    const MapEnvironment overridden({{"ORVALEN_VLM_MODEL", ""}, {"ORVALEN_BRIDGE_PATH", "/nowhere.py"}});
    const auto adapter = PythonInferenceWorker::create(runtime.executor(), "/m", overridden);
    EXPECT_EQ(adapter->modelId(), "");
    EXPECT_EQ(adapter->modelSource(), "environment override");
    EXPECT_EQ(adapter->bridgePath(), "/nowhere.py");

    ScopedLogCapture logs;
    EXPECT_THROW(PythonInferenceWorker::create(runtime.executor(), std::nullopt, MapEnvironment({})),
                 std::logic_error);
    EXPECT_THROW(PythonInferenceWorker::create(runtime.executor(), "", MapEnvironment({})), std::logic_error);
    EXPECT_TRUE(logs.contains("[PythonBridge] FATAL: No model path provided. Cannot start inference."));
}

TEST(PythonBridgeAdapterSettings, ChildEnvironment) {
    Runtime runtime(1);
    TemporaryHome home;
    const MapEnvironment environment({{"HOME", home.path().string()}});
    const auto adapter = PythonInferenceWorker::create(runtime.executor(), "/no/such/model", environment);
    const std::vector<std::string> base = {
        "PATH=/bin", "PYTHONPATH=/x", "DYLD_INSERT_LIBRARIES=/y", "ORVALEN_VLM_MODEL=old",
        "EMPTY=",    "TMPDIR=/tmp"};
    const auto env = adapter->buildEnv(base, true);
    const auto has = [&](const std::string& entry) {
        return std::find(env.begin(), env.end(), entry) != env.end();
    };
    EXPECT_TRUE(has("PATH=/bin"));
    EXPECT_TRUE(has("EMPTY="));
    EXPECT_FALSE(has("PYTHONPATH=/x"));
    EXPECT_FALSE(has("DYLD_INSERT_LIBRARIES=/y"));
    EXPECT_TRUE(has("ORVALEN_VLM_MODEL=/no/such/model"));
    EXPECT_FALSE(has("ORVALEN_VLM_MODEL=old"));
    EXPECT_TRUE(has("ORVALEN_VLM_MAX_TOKENS=2000"));
    // The path the recorder connects to, as it is: the bridge listens on it.
    EXPECT_TRUE(
        has("ORVALEN_MLX_SOCKET_PATH=" + home.path().string() + "/.orvalen/orvalen-recorder-vlm.sock"));
    EXPECT_TRUE(
        has("ORVALEN_MLX_LOG_FILE=" + home.path().string() + "/.orvalen/logs/mlx-bridge-recorder-vlm.log"));
    EXPECT_TRUE(has("TMPDIR=" + home.path().string() + "/.orvalen/tmp"));  // mlx's kernels, private
    EXPECT_TRUE(has("TQDM_DISABLE=1"));
    EXPECT_TRUE(has("HF_HUB_DISABLE_PROGRESS_BARS=1"));
    EXPECT_TRUE(has("PYTHONUNBUFFERED=1"));
    EXPECT_TRUE(has("HF_HUB_OFFLINE=1"));  // a local asset
    for (const std::string name : {"ORVALEN_VLM_MODEL=", "TMPDIR="}) {
        EXPECT_EQ(std::count_if(env.begin(), env.end(),
                                [&](const std::string& entry) { return entry.starts_with(name); }),
                  1)
            << name;
    }
    const auto unsanitized = adapter->buildEnv(base, false);
    EXPECT_NE(std::find(unsanitized.begin(), unsanitized.end(), "PYTHONPATH=/x"), unsanitized.end());

    const MapEnvironment custom({{"HOME", home.path().string()},
                                 {"ORVALEN_MLX_RECORDER_SOCKET", "/run/a.sock"},
                                 {"ORVALEN_VLM_MODEL", "org/remote-model"}});
    const auto remote =
        PythonInferenceWorker::create(runtime.executor(), std::nullopt, custom)->buildEnv({}, false);
    EXPECT_NE(std::find(remote.begin(), remote.end(), "ORVALEN_MLX_SOCKET_PATH=/run/a.sock"), remote.end());
    EXPECT_EQ(std::find(remote.begin(), remote.end(), "HF_HUB_OFFLINE=1"), remote.end());
}

// The real path: the bridge script without its test backend, running a tiny random-weight model of
// the shipped architecture through mlx-vlm in the pinned test environment. The recorder's own
// TMPDIR is a shared, world-writable folder, as /tmp is.
class PythonBridgeRealModelSlow : public PythonBridgeAdapterTest {
protected:
    PythonBridgeRealModelSlow() {
        bridge_.emplace("ORVALEN_BRIDGE_PATH",
                        (resourceFolder() / "mlx_bridge.py").string());  // the real one
        pythonPath_.emplace("PYTHONPATH", std::nullopt);  // the build's mlx wheel would shadow the bridge's
        installBridgeTestPython(home_.orvalenFolder() / "venv" / "bin" / "python3");
        modelFolder_ = home_.path() / "models" / "tiny-vlm";
        writeTestVlmModel(modelFolder_);
        sharedTemporaryFolder_ = socketFolder_ / "shared-tmp";
        std::filesystem::create_directory(sharedTemporaryFolder_);
        std::filesystem::permissions(sharedTemporaryFolder_,
                                     std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
        temporaryFolder_.emplace("TMPDIR", sharedTemporaryFolder_.string());
    }

    store::DbFrame frame(const std::string& name, int widthPx, int heightPx) {
        const auto path = home_.path() / "frames" / (name + ".jpg");
        std::filesystem::create_directories(path.parent_path());
        writeTestFrame(path, widthPx, heightPx);
        store::DbFrame result;
        result.id = name;
        result.timestamp = 1718000000;
        result.imagePath = path.string();
        return result;
    }

    std::filesystem::path modelFolder_;
    std::filesystem::path sharedTemporaryFolder_;
    std::optional<ScopedEnvironmentVariable> pythonPath_, temporaryFolder_;
};

TEST_F(PythonBridgeRealModelSlow, AnswersEveryRequestAndKeepsMlxKernelsPrivate) {
    // A 2880x1800 screen as the recorder keeps it (half size), and a small one.
    const auto frames = std::vector{frame("screen", 1440, 900), frame("small", 640, 400)};
    ScopedLogCapture logs;
    // The recorder's own grace after SIGTERM: the bridge must end by itself, not be killed.
    makeAdapter(processEnvironment(), modelFolder_.string(), {.connectRetryDelay = 10ms, .stopGrace = 5s});
    await(adapter_->start());
    ASSERT_TRUE(waitUntil([&] { return await(adapter_->isReady()); }, 120s))
        << TemporaryHome::readFile(home_.orvalenFolder() / "logs" / "mlx-bridge-recorder-vlm.log");
    const pid_t pid = adapter_->bridgePID();
    EXPECT_TRUE(logs.contains("[PythonBridge] ✅ Model verified: " + modelFolder_.string()));
    EXPECT_TRUE(await(adapter_->ping()));

    // A random model's text holds no frame lines: the batch is answered, with nothing to parse.
    EXPECT_NO_THROW(await(adapter_->analyzeFrames(frames)));
    auto missing = frames;
    missing[1].imagePath = (home_.path() / "frames" / "gone.jpg").string();
    try {
        await(adapter_->analyzeFrames(missing));
        ADD_FAILURE() << "a missing image was not reported";
    } catch (const PythonBridgeError& error) {
        EXPECT_EQ(error.kind(), PythonBridgeError::Kind::inferenceError);
        EXPECT_NE(error.description().find("gone.jpg"), std::string::npos) << error.description();
    }
    EXPECT_NO_THROW(await(adapter_->generateText("What did I work on?", 8)));
    EXPECT_TRUE(await(adapter_->isReady()));

    const auto privateFolder = home_.orvalenFolder() / "tmp";
    EXPECT_EQ(std::filesystem::status(privateFolder).permissions(), std::filesystem::perms::owner_all);
    bool kernels = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(privateFolder / "mlx")) {
        kernels = kernels || entry.path().extension() == ".so";
    }
    EXPECT_TRUE(kernels) << "no compiled kernels in " << privateFolder;
    EXPECT_TRUE(std::filesystem::is_empty(sharedTemporaryFolder_));

    await(adapter_->stop());
    EXPECT_TRUE(testing::processIsGone(pid));
    EXPECT_FALSE(logs.contains("[PythonBridge] Process did not exit after 5s SIGTERM — sending SIGKILL"));
    EXPECT_FALSE(std::filesystem::exists(socketPath_));
    const auto bridgeLog =
        TemporaryHome::readFile(home_.orvalenFolder() / "logs" / "mlx-bridge-recorder-vlm.log");
    EXPECT_EQ(bridgeLog.find("terminate called"), std::string::npos) << bridgeLog;
    EXPECT_EQ(bridgeLog.find("is not private"), std::string::npos) << bridgeLog;
}

TEST(BridgeState, RawValues) {
    for (const auto state :
         {BridgeState::idle, BridgeState::loading, BridgeState::generating, BridgeState::dead}) {
        EXPECT_EQ(bridgeStateFromString(toString(state)), state);
    }
    EXPECT_EQ(bridgeStateFromString("Idle"), std::nullopt);
    EXPECT_EQ(bridgeStateFromString(""), std::nullopt);
}

}  // namespace
}  // namespace orvalen::bridge

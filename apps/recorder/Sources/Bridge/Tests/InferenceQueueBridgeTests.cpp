// InferenceQueueBridgeTests.cpp: a frame batch and a text request through the inference queue to a
// real model bridge child (the bridge script's built-in test backend) over a real Unix socket, and
// back.
#include <Analysis/InferenceQueue.h>
#include <Analysis/QueuedTextGeneration.h>
#include <Bridge/InferenceWorker.python.adapter.h>

#include <Foundation/Actor.h>
#include <OrvalenStatusFiles/BridgeFailureReport.h>
#include <OrvalenTestSupport/BridgeTestPriority.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/FakeEnergyPolicy.h>
#include <RecorderTestSupport/ManualTaskClock.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <stdlib.h>

namespace orvalen::bridge {
namespace {

using namespace std::chrono_literals;
using analysis::InferenceQueue;
using analysis::QueuedTextGeneration;
using orvalen::testing::FakeEnergyPolicy;
using orvalen::testing::ManualTaskClock;
using orvalen::testing::ScopedEnvironmentVariable;
using orvalen::testing::TemporaryHome;

TEST(InferenceQueueBridgeSlow, ABatchAndATextRequestGoThroughTheQueueToTheBridge) {
    TemporaryHome home;
    char pattern[] = "/tmp/oqXXXXXX";
    const std::filesystem::path socketFolder = ::mkdtemp(pattern);
    ScopedEnvironmentVariable socket("ORVALEN_MLX_RECORDER_SOCKET", (socketFolder / "rec-vlm.sock").string());
    ScopedEnvironmentVariable script("ORVALEN_BRIDGE_PATH", testing::bridgeTestBackendScript().string());
    ScopedEnvironmentVariable qos(testing::kBridgeLaunchQosVariable, testing::kBridgeAtTestPriority);
    ScopedEnvironmentVariable noOverride("ORVALEN_VLM_MODEL", std::nullopt);
    const auto venv = home.orvalenFolder() / "venv" / "bin";
    std::filesystem::create_directories(venv);
    std::filesystem::create_symlink("/usr/bin/python3", venv / "python3");

    std::optional<Runtime> runtime(std::in_place, 2);
    const auto await = [&](auto work) {
        return asio::co_spawn(runtime->executor(), std::move(work), asio::use_future).get();
    };
    ManualTaskClock clock;
    FakeEnergyPolicy policy;
    auto adapter =
        PythonInferenceWorker::create(runtime->executor(), "/models/test-vlm", processEnvironment(),
                                      systemClock(), {.connectRetryDelay = 10ms, .stopGrace = 300ms});
    {
        InferenceQueue queue(runtime->executor(), {adapter.get()}, InferenceQueue::kDefaultMaxRealtimeStreak,
                             InferenceQueue::kDefaultMaxRestartAttempts,
                             InferenceQueue::defaultRestartDelays(), policy, clock,
                             statusfiles::BridgeFailureReport::reportPath());
        await(queue.startWorkers());
        ::orvalen::testing::PacedDeadline deadline(20s);
        while (!await(queue.isWorkerReady()) && !deadline.passed()) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(await(queue.isWorkerReady())) << "the bridge never became ready";

        std::vector<store::DbFrame> frames(3);
        for (int i = 0; i < 3; ++i) {
            frames[i].id = "frame-" + std::to_string(i);
            frames[i].imagePath =
                home.writeFile("frames/f" + std::to_string(i) + ".jpg", "not a jpeg").string();
        }
        const auto descriptions = await(queue.analyzeFrames(frames));
        ASSERT_EQ(descriptions.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(descriptions[i].frameIndex, i);
            EXPECT_TRUE(descriptions[i].description.starts_with("Image that is not a JPEG ("))
                << descriptions[i].description;
        }
        const QueuedTextGeneration question(queue, InferenceQueue::Priority::critical);
        EXPECT_EQ(await(QueuedTextGeneration(question).generate("what did I do?", 180)),
                  "echo: what did I do?");

        await(queue.stopWorkers());
        EXPECT_FALSE(await(queue.isWorkerReady()));
        EXPECT_EQ(adapter->bridgePID(), 0);
    }
    adapter.reset();
    runtime.reset();
    std::filesystem::remove_all(socketFolder);
}

}  // namespace
}  // namespace orvalen::bridge

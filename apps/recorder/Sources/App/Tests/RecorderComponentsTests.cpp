// RecorderComponentsTests.cpp: the composition root's ways of ending what it owns, on a real
// migrated database: the quit closes every store and waits at most its bound for the actor stores;
// the teardown before a rebuild closes the analysis side and leaves the capture's store open; a
// replaced store stays reachable, closed, for whoever still holds it.
#include <App/RecorderComponents.h>

#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ManualMainActor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvalen::app {
namespace {

using ::orvalen::testing::ManualMainActor;
using namespace std::chrono_literals;

store::FrameMetadata frameAt(const std::string& id, double timestamp) {
    store::FrameMetadata frame;
    frame.id = id;
    frame.displayId = "1";
    frame.capturedAt = "2025-03-07T14:05:09Z";
    frame.timestamp = timestamp;
    frame.imagePath = "/frames/" + id + ".jpg";
    frame.phash = "0";
    frame.width = 640;
    frame.height = 360;
    return frame;
}

// Runs `body` on the main actor, pumping it on this thread until the body has ended; rethrows.
void runOnMain(RecorderComponents& components, ManualMainActor& mainActor, asio::awaitable<void> body) {
    std::promise<void> ended;
    asio::co_spawn(components.mainExecutor(), std::move(body), [&](std::exception_ptr error) {
        if (error) {
            ended.set_exception(error);
        } else {
            ended.set_value();
        }
    });
    auto future = ended.get_future();
    ::orvalen::testing::PacedDeadline deadline(30s);
    while (future.wait_for(0s) != std::future_status::ready) {
        ASSERT_FALSE(deadline.passed()) << "the main actor's task did not end";
        if (mainActor.runPending() == 0) {
            std::this_thread::yield();
        }
    }
    future.get();
}

// Whether a call on the observation store fails because its connection is closed.
bool observationStoreIsClosed(RecorderComponents& components, ManualMainActor& mainActor,
                              store::ObservationStore& observations) {
    bool closed = false;
    const std::vector<std::string> frameIds(
        1, "F1");  // built outside: GCC 12 rejects braced lists in coroutines
    runOnMain(components, mainActor, [&]() -> asio::awaitable<void> {
        try {
            co_await observations.observedFrameIds(frameIds);
        } catch (const store::ObservationStoreError& error) {
            closed = error.message() == "connection is closed";
        }
    }());
    return closed;
}

class RecorderComponentsTest : public ::testing::Test {
protected:
    RecorderComponentsTest() : database_(home_.orvalenFolder() / "orvalen.db") {}

    // Everything the start-up and a pipeline start open.
    void openEveryStore(RecorderComponents& components) {
        components.openCaptureStore();
        components.createBackpressure(500, 100);
        components.openObservationStore();
        components.openAnalyzerFrameStore();
        components.openEntityStore();
    }

    ::orvalen::testing::TemporaryHome home_;
    ::orvalen::testing::RecorderDatabase database_;
    ManualMainActor mainActor_;
};

TEST_F(RecorderComponentsTest, QuitClosesEveryStoreWellWithinTheBound) {
    RecorderComponents components(mainActor_, home_.orvalenFolder());
    openEveryStore(components);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(components.closeForQuit(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    EXPECT_THROW(components.captureStore()->insertFrame(frameAt("late", 1)), store::FrameStoreError);
    EXPECT_THROW(components.analyzerFrameStore()->claimFrames(5), store::FrameStoreError);
    EXPECT_TRUE(observationStoreIsClosed(components, mainActor_, *components.observationStore()));
}

TEST_F(RecorderComponentsTest, QuitStopsWaitingForAStoreThatCannotCloseInTime) {
    RecorderComponents components(mainActor_, home_.orvalenFolder());
    openEveryStore(components);
    // The observation store's strand is busy until the test lets go, so its close cannot run.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto& observations = dynamic_cast<store::SQLiteObservationStore&>(*components.observationStore());
    asio::post(observations.strand(), [released] { released.wait(); });

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(components.closeForQuit(100ms));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 2s);
    // The frame stores did not wait for anything.
    EXPECT_THROW(components.captureStore()->pendingFrameCount(), store::FrameStoreError);
    release.set_value();
    // The close goes on in the background; destroying the components afterwards is safe.
}

TEST_F(RecorderComponentsTest, TearDownClosesTheAnalysisSideAndKeepsTheCapturesStore) {
    RecorderComponents components(mainActor_, home_.orvalenFolder());
    openEveryStore(components);
    store::ObservationStore& firstObservations = *components.observationStore();

    runOnMain(components, mainActor_, components.tearDownPipeline());

    EXPECT_TRUE(observationStoreIsClosed(components, mainActor_, firstObservations));
    EXPECT_THROW(components.analyzerFrameStore()->claimFrames(5), store::FrameStoreError);
    components.captureStore()->insertFrame(frameAt("kept", 1));
    EXPECT_EQ(components.captureStore()->pendingFrameCount(), 1);

    // A rebuild opens new stores; the old one stays reachable, closed, for a late caller.
    store::FrameStore& secondAnalyzerStore = components.openAnalyzerFrameStore();
    store::ObservationStore& secondObservations = components.openObservationStore();
    EXPECT_NE(&secondObservations, &firstObservations);
    EXPECT_EQ(secondAnalyzerStore.claimFrames(5).size(), 1u);
    EXPECT_FALSE(observationStoreIsClosed(components, mainActor_, secondObservations));
    EXPECT_TRUE(observationStoreIsClosed(components, mainActor_, firstObservations));
    EXPECT_TRUE(components.closeForQuit(2s));
}

}  // namespace
}  // namespace orvalen::app

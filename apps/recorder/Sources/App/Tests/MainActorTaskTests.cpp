// MainActorTaskTests.cpp: a main-actor task ends at its next await when cancelled, without the
// cancellation being logged as a failure; a task that fails otherwise is logged. The main actor is
// pumped by hand and time is the hand-moved clock, so nothing waits for real.
#include <App/MainActorTask.h>

#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace orvalen::app {
namespace {

using namespace std::chrono_literals;

class MainActorTaskTest : public ::testing::Test {
protected:
    MainActorExecutor executor() { return MainActorExecutor(mainActor_, context_); }

    asio::io_context context_;
    ::orvalen::testing::ManualMainActor mainActor_;
    ::orvalen::testing::ManualTaskClock clock_;
    ::orvalen::testing::ScopedLogCapture log_;
};

TEST_F(MainActorTaskTest, CancellingEndsTheTaskAtItsNextAwaitWithoutAComplaint) {
    bool reachedTheEnd = false;
    bool sawCancellation = false;
    MainActorTask task = MainActorTask::start(
        executor(),
        [](::orvalen::testing::ManualTaskClock& clock, bool& end, bool& cancelled) -> asio::awaitable<void> {
            try {
                co_await clock.sleepFor(3s);
            } catch (const std::system_error&) {
                cancelled = true;
                throw;
            }
            end = true;
        }(clock_, reachedTheEnd, sawCancellation),
        "[test]");
    mainActor_.runPending();
    ASSERT_EQ(clock_.sleeperCount(), 1u);

    task.cancel();
    mainActor_.runPending();
    EXPECT_TRUE(sawCancellation);
    EXPECT_FALSE(reachedTheEnd);
    EXPECT_EQ(clock_.sleeperCount(), 0u);
    EXPECT_TRUE(log_.messages().empty()) << ::testing::PrintToString(log_.messages());
}

TEST_F(MainActorTaskTest, ATaskThatFailsIsLogged) {
    MainActorTask::start(
        executor(),
        []() -> asio::awaitable<void> {
            throw std::runtime_error("broken");
            co_return;
        }(),
        "[test]");
    mainActor_.runPending();
    const auto lines = log_.messagesStartingWith("[test]");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log_.messages());
    EXPECT_NE(lines[0].find("broken"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orvalen::app

// MainActorExecutorTests.cpp: coroutines that live on the main actor. Their steps run only when the
// main actor is pumped, on the pumping thread; awaiting an actor's call or a timer on the pool
// resumes them there again; errors and cancellations reach them as they would anywhere else.
#include <Foundation/MainActorExecutor.h>

#include <Foundation/Actor.h>
#include <Foundation/TaskClock.h>
#include <OrvalenTestSupport/Eventually.h>
#include <RecorderTestSupport/ManualMainActor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvalen {
namespace {

using testing::ManualMainActor;
using namespace std::chrono_literals;

// Pumps the main actor on this thread until `done` holds; false after 30 s (at this machine's pace).
template <typename Condition>
bool pumpUntil(ManualMainActor& mainActor, Condition done) {
    ::orvalen::testing::PacedDeadline deadline(30s);
    while (!done()) {
        if (deadline.passed()) {
            return false;
        }
        if (mainActor.runPending() == 0) {
            std::this_thread::yield();
        }
    }
    return true;
}

TEST(MainActorExecutor, StepsRunOnlyWhenPumpedAndResumeThereAfterEachAwait) {
    Runtime runtime(2);
    ManualMainActor mainActor;
    const MainActorExecutor main(mainActor, runtime.executor().context());
    const Strand strand = asio::make_strand(runtime.executor());
    const auto mainThread = std::this_thread::get_id();
    SystemTaskClock clock;

    std::vector<std::string> steps;  // main thread only
    bool finished = false;
    std::exception_ptr failure;
    asio::co_spawn(
        main,
        [&]() -> asio::awaitable<void> {
            steps.push_back(std::this_thread::get_id() == mainThread ? "start on main" : "start elsewhere");
            const bool onPool = co_await onStrand(strand, [&]() -> asio::awaitable<bool> {
                co_return std::this_thread::get_id() != mainThread&& strand.running_in_this_thread();
            }());
            steps.push_back(onPool ? "actor ran on its strand" : "actor ran elsewhere");
            steps.push_back(std::this_thread::get_id() == mainThread ? "resumed on main"
                                                                     : "resumed elsewhere");
            co_await clock.sleepFor(10ms);  // a timer of the pool's io_context
            steps.push_back(std::this_thread::get_id() == mainThread ? "woke on main" : "woke elsewhere");
        },
        [&](std::exception_ptr error) {
            failure = error;
            finished = true;
        });

    // Spawning only posted the first step.
    EXPECT_TRUE(steps.empty());
    ASSERT_TRUE(pumpUntil(mainActor, [&] { return finished; }));
    EXPECT_FALSE(failure);
    EXPECT_EQ(steps, (std::vector<std::string>{"start on main", "actor ran on its strand", "resumed on main",
                                               "woke on main"}));
}

TEST(MainActorExecutor, AnActorsErrorAndACancellationReachTheCoroutine) {
    Runtime runtime(1);
    ManualMainActor mainActor;
    const MainActorExecutor main(mainActor, runtime.executor().context());
    const Strand strand = asio::make_strand(runtime.executor());
    SystemTaskClock clock;

    std::optional<std::string> caught;
    asio::co_spawn(
        main,
        [&]() -> asio::awaitable<void> {
            try {
                co_await onStrand(strand, []() -> asio::awaitable<void> {
                    throw std::runtime_error("store is closed");
                    co_return;
                }());
            } catch (const std::runtime_error& error) {
                caught = error.what();
            }
        },
        asio::detached);
    ASSERT_TRUE(pumpUntil(mainActor, [&] { return caught.has_value(); }));
    EXPECT_EQ(*caught, "store is closed");

    // A long wait ends at once when its task is cancelled from the main thread.
    asio::cancellation_signal cancel;
    std::optional<bool> aborted;
    asio::co_spawn(
        main,
        [&]() -> asio::awaitable<void> {
            try {
                co_await clock.sleepFor(1h);
                aborted = false;
            } catch (const asio::system_error& error) {
                aborted = error.code() == asio::error::operation_aborted;
            }
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    mainActor.runPending();  // the task starts and begins its wait
    cancel.emit(asio::cancellation_type::all);
    ASSERT_TRUE(pumpUntil(mainActor, [&] { return aborted.has_value(); }));
    EXPECT_TRUE(*aborted);
}

}  // namespace
}  // namespace orvalen

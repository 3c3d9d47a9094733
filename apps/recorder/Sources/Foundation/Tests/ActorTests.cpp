// ActorTests.cpp: actors are re-entrant. While one call awaits, other calls of the same actor run;
// an actor that awaits another actor which calls back into it must not deadlock.
#include <Foundation/Actor.h>
#include <Foundation/MainActor.port.h>
#include <Foundation/TaskClock.h>

#include <OrvalenTestSupport/RunBlocking.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace orvalen {
namespace {

using orvalen::testing::ManualMainActor;
using orvalen::testing::ManualTaskClock;
using testing::runBlocking;

class Ledger;

// Asks the ledger to record something and, while doing so, is asked back for a note.
class Auditor final : public Actor {
public:
    explicit Auditor(Executor executor) : Actor(std::move(executor)) {}
    asio::awaitable<std::string> audit(Ledger& ledger);
};

class Ledger final : public Actor {
public:
    explicit Ledger(Executor executor) : Actor(std::move(executor)) {}

    asio::awaitable<std::string> record(Auditor& auditor) { return onActor(recordOnStrand(auditor)); }
    asio::awaitable<std::string> note() { return onActor(noteOnStrand()); }
    asio::awaitable<int> entries() { return onActor(entriesOnStrand()); }

private:
    asio::awaitable<std::string> recordOnStrand(Auditor& auditor) {
        EXPECT_TRUE(isOnStrand());
        ++entries_;
        std::string verdict = co_await auditor.audit(*this);  // auditor calls note() meanwhile
        EXPECT_TRUE(isOnStrand());                            // back on our strand after the await
        co_return verdict;
    }
    asio::awaitable<std::string> noteOnStrand() {
        EXPECT_TRUE(isOnStrand());
        co_return "entries=" + std::to_string(entries_);
    }
    asio::awaitable<int> entriesOnStrand() { co_return entries_; }

    int entries_ = 0;  // strand
};

asio::awaitable<std::string> Auditor::audit(Ledger& ledger) {
    return onActor([](Auditor* self, Ledger* ledger) -> asio::awaitable<std::string> {
        EXPECT_TRUE(self->isOnStrand());
        co_return "audited " + co_await ledger->note();
    }(this, &ledger));
}

TEST(Actor, AwaitingAnActorThatCallsBackDoesNotDeadlock) {
    Runtime runtime(2);
    Ledger ledger(runtime.executor());
    Auditor auditor(runtime.executor());
    std::promise<std::string> result;
    asio::co_spawn(runtime.executor(), ledger.record(auditor),
                   [&](std::exception_ptr error, std::string verdict) {
                       if (error) {
                           result.set_exception(error);
                       } else {
                           result.set_value(verdict);
                       }
                   });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), "audited entries=1");
}

// A long call that sleeps does not hold the actor: a second call answers meanwhile.
class Worker final : public Actor {
public:
    Worker(Executor executor, TaskClock& clock) : Actor(std::move(executor)), clock_(clock) {}
    asio::awaitable<void> longJob() { return onActor(longJobOnStrand()); }
    asio::awaitable<std::string> status() { return onActor(statusOnStrand()); }

private:
    asio::awaitable<void> longJobOnStrand() {
        state_ = "working";
        co_await clock_.sleepFor(std::chrono::seconds(180));
        state_ = "done";
    }
    asio::awaitable<std::string> statusOnStrand() { co_return state_; }

    TaskClock& clock_;
    std::string state_ = "idle";  // strand
};

TEST(Actor, AnotherCallRunsWhileALongCallAwaits) {
    asio::io_context context;
    ManualTaskClock clock;
    Worker worker(context.get_executor(), clock);
    bool finished = false;
    asio::co_spawn(context, worker.longJob(), [&](std::exception_ptr error) {
        EXPECT_FALSE(error);
        finished = true;
    });
    context.poll();
    EXPECT_EQ(clock.sleeperCount(), 1u);
    EXPECT_EQ(runBlocking(context, worker.status()), "working");
    clock.advance(std::chrono::seconds(179));
    context.restart();
    context.poll();
    EXPECT_FALSE(finished);
    clock.advance(std::chrono::seconds(1));
    context.restart();
    context.poll();
    EXPECT_TRUE(finished);
    EXPECT_EQ(runBlocking(context, worker.status()), "done");
}

TEST(Actor, TaskClockWakesInDeadlineOrderAndHonoursCancellation) {
    asio::io_context context;
    ManualTaskClock clock;
    std::vector<int> woke;
    auto sleeper = [&](int id, int seconds) -> asio::awaitable<void> {
        co_await clock.sleepFor(std::chrono::seconds(seconds));
        woke.push_back(id);
    };
    asio::co_spawn(context, sleeper(1, 10), asio::detached);
    asio::co_spawn(context, sleeper(2, 5), asio::detached);
    asio::cancellation_signal cancel;
    std::exception_ptr cancelledError;
    asio::co_spawn(
        context, sleeper(3, 1),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { cancelledError = e; }));
    context.poll();
    EXPECT_EQ(clock.requestedDelays(),
              (std::vector<Clock::Duration>{std::chrono::seconds(10), std::chrono::seconds(5),
                                            std::chrono::seconds(1)}));
    cancel.emit(asio::cancellation_type::terminal);
    context.restart();
    context.poll();
    ASSERT_TRUE(cancelledError);
    EXPECT_THROW(std::rethrow_exception(cancelledError), asio::system_error);
    EXPECT_EQ(clock.sleeperCount(), 2u);

    EXPECT_TRUE(clock.advanceToNextDeadline());
    context.restart();
    context.poll();
    EXPECT_EQ(woke, std::vector<int>{2});
    clock.advance(std::chrono::seconds(60));
    context.restart();
    context.poll();
    EXPECT_EQ(woke, (std::vector<int>{2, 1}));
    EXPECT_FALSE(clock.advanceToNextDeadline());
}

TEST(Actor, MainActorRunsWorkWhenPumpedAndResumesTheCaller) {
    Runtime runtime(1);
    ManualMainActor mainActor;
    std::atomic<bool> ranOnMain = false;
    const auto mainThread = std::this_thread::get_id();
    std::promise<int> result;
    asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<int> {
            const int value = co_await runOnMainActor(mainActor, [&] {
                ranOnMain = std::this_thread::get_id() == mainThread;
                return 41;
            });
            co_return value + 1;
        },
        [&](std::exception_ptr, int value) { result.set_value(value); });
    auto future = result.get_future();
    // Nothing runs on the main actor until this thread pumps it.
    while (mainActor.runPending() == 0) {
        std::this_thread::yield();
    }
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), 42);
    EXPECT_TRUE(ranOnMain);

    // An exception thrown on the main actor reaches the awaiting coroutine.
    asio::io_context context;
    bool threw = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            try {
                co_await runOnMainActor(mainActor, []() -> void { throw std::runtime_error("no"); });
            } catch (const std::runtime_error&) {
                threw = true;
            }
        },
        asio::detached);
    context.poll();
    EXPECT_EQ(mainActor.runPending(), 1u);
    context.restart();
    context.poll();
    EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace orvalen

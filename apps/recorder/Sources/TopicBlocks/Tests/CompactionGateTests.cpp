// CompactionGateTests.cpp: one turn at a time on a strand, handed on in arrival order, also when a
// holder fails, and a cancelled wait that leaves the gate usable.
#include <TopicBlocks/CompactionGate.h>

#include <Analysis/InferenceQueue.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::topicblocks {
namespace {

// Enters, yields to the loop a few times while holding the turn, and notes both moments.
asio::awaitable<void> holdTurn(CompactionGate& gate, std::vector<std::string>& events, std::string name,
                               bool fail) {
    const CompactionGate::Turn turn = co_await gate.enter();
    events.push_back("enter " + name);
    for (int i = 0; i < 3; ++i) {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    events.push_back("leave " + name);
    if (fail) {
        throw std::runtime_error("compaction failed");
    }
}

TEST(CompactionGate, LetsOneHolderInAtATimeInArrivalOrderEvenWhenAHolderFails) {
    asio::io_context context;
    const Strand strand = asio::make_strand(context.get_executor());
    CompactionGate gate(strand);
    std::vector<std::string> events;
    int failures = 0;
    for (const char* name : {"A", "B", "C"}) {
        asio::co_spawn(strand, holdTurn(gate, events, name, std::string(name) == "A"),
                       [&failures](std::exception_ptr error) { failures += error ? 1 : 0; });
    }
    context.run();
    EXPECT_EQ(events,
              (std::vector<std::string>{"enter A", "leave A", "enter B", "leave B", "enter C", "leave C"}));
    EXPECT_EQ(failures, 1);
}

TEST(CompactionGate, ACancelledWaitLeavesTheGateUsable) {
    asio::io_context context;
    const Strand strand = asio::make_strand(context.get_executor());
    CompactionGate gate(strand);
    std::optional<CompactionGate::Turn> held;
    asio::co_spawn(
        strand, [&]() -> asio::awaitable<void> { held.emplace(co_await gate.enter()); }, asio::detached);
    context.poll();
    ASSERT_TRUE(held);

    asio::cancellation_signal cancel;
    std::exception_ptr waitError;
    bool waited = false;
    asio::co_spawn(
        strand, [&]() -> asio::awaitable<void> { co_await gate.enter(); },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error) {
            waited = true;
            waitError = error;
        }));
    context.restart();
    context.poll();
    EXPECT_FALSE(waited);
    cancel.emit(asio::cancellation_type::terminal);
    context.restart();
    context.poll();
    ASSERT_TRUE(waited);
    EXPECT_TRUE(analysis::isCancellation(waitError));

    held.reset();
    bool enteredAgain = false;
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            const CompactionGate::Turn turn = co_await gate.enter();
            enteredAgain = true;
        },
        asio::detached);
    context.restart();
    context.poll();
    EXPECT_TRUE(enteredAgain);
}

}  // namespace
}  // namespace orvalen::topicblocks

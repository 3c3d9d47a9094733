// MainActorPumping.h: how the delegate's tests let its work happen: the hand-driven main actor runs
// what is posted to it while the pool's threads do their part, until the test's condition holds
// (a failure after 30 s), and then once more, so that work the last step posted has run too.
#pragma once

#include <Foundation/MainActorExecutor.h>
#include <OrvalenTestSupport/Eventually.h>
#include <RecorderTestSupport/ManualMainActor.h>

#include <asio.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <thread>
#include <utility>

namespace orvalen::app::testing {

template <typename Condition>
void pumpMainActorUntil(::orvalen::testing::ManualMainActor& mainActor, Condition condition) {
    ::orvalen::testing::PacedDeadline deadline(std::chrono::seconds(30));
    while (!condition()) {
        ASSERT_FALSE(deadline.passed()) << "the delegate's work did not come to that";
        if (mainActor.runPending() == 0) {
            std::this_thread::yield();
        }
    }
    mainActor.runPending();
}

// Lets the main actor run what is due now, including work the pool hands back to it a moment later
// (a store closed, a queue's answer).
inline void settleMainActor(::orvalen::testing::ManualMainActor& mainActor) {
    for (int round = 0; round < 20; ++round) {
        while (mainActor.runPending() > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs `body` on the main actor (through `executor`, which posts to `mainActor`) and pumps it until
// it has ended; rethrows what it throws.
template <typename T>
T runToEndOnMainActor(::orvalen::testing::ManualMainActor& mainActor, MainActorExecutor executor,
                      asio::awaitable<T> body) {
    std::promise<T> ended;
    asio::co_spawn(executor, std::move(body), [&](std::exception_ptr error, auto... value) {
        if (error) {
            ended.set_exception(error);
        } else {
            ended.set_value(std::move(value)...);
        }
    });
    auto result = ended.get_future();
    pumpMainActorUntil(mainActor,
                       [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

}  // namespace orvalen::app::testing

// MainActorPumping.h: how the delegate's tests let its work happen: the hand-driven main actor runs
// what is posted to it while the pool's threads do their part, until the test's condition holds
// (a failure after 30 s), and then once more, so that work the last step posted has run too.
#pragma once

#include <RecorderTestSupport/ManualMainActor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvalen::app::testing {

template <typename Condition>
void pumpMainActorUntil(::orvalen::testing::ManualMainActor& mainActor, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the delegate's work did not come to that";
        if (mainActor.runPending() == 0) {
            std::this_thread::yield();
        }
    }
    mainActor.runPending();
}

}  // namespace orvalen::app::testing

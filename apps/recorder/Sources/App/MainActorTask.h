// MainActorTask.h: a handle on a coroutine that runs on the main actor, kept by the delegate so that
// it can cancel the coroutine later (the display retry, the onboarding probe loop). Cancelling asks
// the coroutine to stop at its next await (it then throws operation_aborted) and does not wait for
// it. The handle may be dropped while the coroutine runs; the coroutine goes on.
//
// Main thread only: start() and cancel() are called there, and the coroutine runs there.
#pragma once

#include <Analysis/InferenceQueue.h>
#include <Foundation/Actor.h>
#include <Foundation/MainActorExecutor.h>

#include <asio.hpp>

#include <exception>
#include <memory>
#include <utility>

namespace orvalen::app {

class MainActorTask {
public:
    // Starts `body` on the main actor; an exception other than the cancellation is logged with
    // `component`.
    static MainActorTask start(MainActorExecutor executor, asio::awaitable<void> body,
                               const char* component) {
        MainActorTask task;
        asio::co_spawn(executor, std::move(body),
                       // The completion keeps the signal alive: the slot lives in it until the end.
                       asio::bind_cancellation_slot(task.signal_->slot(), [component, signal = task.signal_](
                                                                              std::exception_ptr error) {
                           if (error && !analysis::isCancellation(error)) {
                               LogUncaught{component}(error);
                           }
                       }));
        return task;
    }

    void cancel() { signal_->emit(asio::cancellation_type::terminal); }

private:
    MainActorTask() = default;
    // Shared with the coroutine's completion, so the slot outlives a dropped handle and stays put
    // when the handle moves.
    std::shared_ptr<asio::cancellation_signal> signal_ = std::make_shared<asio::cancellation_signal>();
};

}  // namespace orvalen::app

// CoroutineThread.h: runs the set-up's coroutines on an io_context of the test's own, served by one
// thread, so that the test thread can move the hand-moved clock, watch the children and cancel the
// run as a caller would, meanwhile. resultWithin() and errorWithin() collect the outcome.
#pragma once

#include <OrvalenTestSupport/Eventually.h>
#include <RecorderTestSupport/ManualTaskClock.h>

#include <asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <thread>

namespace orvalen::setup {

class CoroutineThread {
public:
    CoroutineThread() = default;
    CoroutineThread(const CoroutineThread&) = delete;
    CoroutineThread& operator=(const CoroutineThread&) = delete;
    ~CoroutineThread() {
        work_.reset();
        context_.stop();
        thread_.join();
    }

    template <typename T>
    std::future<T> start(asio::awaitable<T> body) {
        return asio::co_spawn(context_, std::move(body), asio::bind_cancellation_slot(cancel_.slot(), asio::use_future));
    }
    // Cancels the coroutine started last, as a caller's cancellation would.
    void cancel() {
        asio::post(context_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
    }
    // Waits until a coroutine sleeps on the hand-moved clock for exactly `delay`.
    bool waitForSleep(Clock::Duration delay) {
        return testing::eventually([&] {
            const auto delays = manualClock.requestedDelays();
            return std::find(delays.begin(), delays.end(), delay) != delays.end();
        });
    }

private:
    asio::io_context context_;  // outlives the clock, whose sleepers hold work of the context

public:
    testing::ManualTaskClock manualClock;

private:
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    asio::cancellation_signal cancel_;  // emitted on the context's thread only
    std::thread thread_{[this] { context_.run(); }};
};

template <typename T>
std::optional<T> resultWithin(std::future<T>& future, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (future.wait_for(timeout) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

// The error the run ended with, or nullopt when it returned or did not end in time.
template <typename Error, typename T>
std::optional<Error> errorWithin(std::future<T>& future, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (future.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not end";
        return std::nullopt;
    }
    try {
        future.get();
        ADD_FAILURE() << "the run returned";
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
    }
    return std::nullopt;
}

}  // namespace orvalen::setup

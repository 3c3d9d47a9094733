// CoroutineThread.h: an io_context of a test's own, served by one thread, for a coroutine that must
// run while the test thread moves a hand-driven clock or watches a child process meanwhile. The
// coroutine can be cancelled as its caller would cancel it. Also: waiting for its result or its
// error with a time-out, so a test that goes wrong fails instead of hanging.
#pragma once

#include <asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <thread>

namespace orvalen::testing {

class CoroutineThread {
public:
    CoroutineThread() = default;
    ~CoroutineThread() { stop(); }
    CoroutineThread(const CoroutineThread&) = delete;
    CoroutineThread& operator=(const CoroutineThread&) = delete;

    asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs `body` on the thread; cancel() reaches the one started last.
    template <typename T>
    std::future<T> start(asio::awaitable<T> body) {
        return asio::co_spawn(context_, std::move(body),
                              asio::bind_cancellation_slot(cancel_.slot(), asio::use_future));
    }
    // Cancels the coroutine as a caller cancels what it awaits (terminal cancellation).
    // Qt's keyword macro `emit` would empty the call of asio's member of that name in a test that
    // includes Qt first, so the macro is set aside here.
#pragma push_macro("emit")
#undef emit
    void cancel() {
        asio::post(context_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
    }
#pragma pop_macro("emit")
    // Stops the context and joins the thread; a coroutine still running stays unfinished until the
    // context goes. Call it before destroying what a suspended coroutine's handlers live in (a
    // hand-driven clock's sleepers), and keep the CoroutineThread itself until after that.
    void stop() {
        if (thread_.joinable()) {
            work_.reset();
            context_.stop();
            thread_.join();
        }
    }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    asio::cancellation_signal cancel_;  // emitted on the context's thread only
    std::thread thread_{[this] { context_.run(); }};
};

// The result, or nullopt when it did not come in time (or the coroutine threw: that fails the test).
template <typename T>
std::optional<T> resultWithin(std::future<T>& future,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (future.wait_for(timeout) != std::future_status::ready) {
        return std::nullopt;
    }
    try {
        return future.get();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the coroutine threw: " << error.what();
    }
    return std::nullopt;
}

// The error the coroutine ended with, or nullopt when it returned or did not end in time (either
// fails the test).
template <typename Error, typename T>
std::optional<Error> errorWithin(std::future<T>& future,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (future.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "the coroutine did not end";
        return std::nullopt;
    }
    try {
        future.get();
        ADD_FAILURE() << "the coroutine returned";
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
    }
    return std::nullopt;
}

}  // namespace orvalen::testing

// MainActor.port.h: the main thread, where the capture objects and everything that touches the
// user interface live. Posting is the only way in: the Qt adapter (QtMainActor, in Platform/) runs
// work on the Qt event loop; a test's hand-driven actor (testing::ManualMainActor) runs it when the
// test says so.
#pragma once

#include <asio.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvalen {

class MainActor {
public:
    virtual ~MainActor() = default;
    // Runs `work` on the main thread later, in posting order. Any thread.
    virtual void post(std::function<void()> work) = 0;
};

// Runs `work` on the main actor and resumes the awaiting coroutine on its own executor with the
// result; an exception thrown by `work` is rethrown in the coroutine.
template <typename Work>
auto runOnMainActor(MainActor& mainActor, Work work) -> asio::awaitable<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
            [&mainActor, &work](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                mainActor.post([shared, &work] {
                    std::exception_ptr error;
                    try {
                        work();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    auto executor = asio::get_associated_executor(*shared);
                    asio::post(executor, [shared, error]() mutable { std::move (*shared)(error); });
                });
            },
            asio::use_awaitable);
    } else {
        std::optional<Result> result;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
            [&mainActor, &work, &result](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                mainActor.post([shared, &work, &result] {
                    std::exception_ptr error;
                    try {
                        result.emplace(work());
                    } catch (...) {
                        error = std::current_exception();
                    }
                    auto executor = asio::get_associated_executor(*shared);
                    asio::post(executor, [shared, error]() mutable { std::move (*shared)(error); });
                });
            },
            asio::use_awaitable);
        co_return std::move(*result);
    }
}

}  // namespace orvalen

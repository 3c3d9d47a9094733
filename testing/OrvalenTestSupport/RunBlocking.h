// RunBlocking.h: drives a coroutine to completion on a test's own io_context, stepping the loop by
// hand. Rethrows what the coroutine threw.
#pragma once

#include <asio.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace orvalen::testing {

template <typename T>
T runBlocking(asio::io_context& context, asio::awaitable<T> body) {
    std::exception_ptr error;
    bool finished = false;
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(context, std::move(body), [&](std::exception_ptr e) {
            error = e;
            finished = true;
        });
        context.restart();
        while (!finished && context.run_one() > 0) {
        }
        if (error)
            std::rethrow_exception(error);
        if (!finished)
            throw std::runtime_error("runBlocking: the coroutine never finished (nothing left to run)");
    } else {
        std::optional<T> result;
        asio::co_spawn(context, std::move(body), [&](std::exception_ptr e, T value) {
            error = e;
            if (!e)
                result.emplace(std::move(value));
            finished = true;
        });
        context.restart();
        while (!finished && context.run_one() > 0) {
        }
        if (error)
            std::rethrow_exception(error);
        if (!finished)
            throw std::runtime_error("runBlocking: the coroutine never finished (nothing left to run)");
        return std::move(*result);
    }
}

}  // namespace orvalen::testing

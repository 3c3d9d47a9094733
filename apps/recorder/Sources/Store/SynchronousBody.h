// SynchronousBody.h: wraps a body that never awaits as a coroutine, so a store actor's public method
// can run it on its strand with onActor(synchronousBody(...)). A body without awaits runs whole: two
// calls of the store never interleave, and a transaction never spans two calls.
#pragma once

#include <asio.hpp>

#include <type_traits>

namespace orvalen::store {

template <typename Function>
asio::awaitable<std::invoke_result_t<Function&>> synchronousBody(Function body) {
    co_return body();
}

}  // namespace orvalen::store

#include "TaskClock.h"

namespace orvalen {

asio::awaitable<void> SystemTaskClock::sleepFor(Duration delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(delay);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace orvalen

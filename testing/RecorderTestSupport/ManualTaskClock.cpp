#include "ManualTaskClock.h"

#include <OrvalenTestSupport/Eventually.h>

#include <algorithm>

namespace orvalen::testing {

Clock::TimePoint ManualTaskClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

asio::awaitable<void> ManualTaskClock::sleepFor(Duration delay) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
        [this, delay](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto pending = std::make_shared<PendingSleep>(PendingSleep{[shared](std::error_code error) {
                auto executor = asio::get_associated_executor(*shared);
                asio::post(executor, [shared, error]() mutable { std::move (*shared)(error); });
            }});
            auto slot = asio::get_associated_cancellation_slot(*shared);
            std::pair<TimePoint, std::uint64_t> key;
            {
                std::lock_guard lock(mutex_);
                key = {now_ + delay, nextSleeperId_++};
                sleepers_.emplace(key, Sleeper{delay, pending});
            }
            if (slot.is_connected()) {
                slot.assign(
                    [this, key, weak = std::weak_ptr<PendingSleep>(pending)](asio::cancellation_type) {
                        std::lock_guard lock(mutex_);
                        auto found = sleepers_.find(key);
                        if (found == sleepers_.end() || found->second.pending != weak.lock()) {
                            return;  // already woken
                        }
                        auto cancelled = std::move(found->second.pending);
                        sleepers_.erase(found);
                        cancelled->complete(asio::error::operation_aborted);
                    });
            }
            if (delay <= Duration::zero()) {
                wakeDue();
            }
        },
        asio::use_awaitable);
}

void ManualTaskClock::advance(Duration step) {
    {
        std::lock_guard lock(mutex_);
        now_ += step;
    }
    wakeDue();
}

void ManualTaskClock::wakeDue() {
    std::lock_guard lock(mutex_);
    while (!sleepers_.empty() && sleepers_.begin()->first.first <= now_) {
        auto pending = std::move(sleepers_.begin()->second.pending);
        sleepers_.erase(sleepers_.begin());
        pending->complete(std::error_code());
    }
}

std::size_t ManualTaskClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

bool ManualTaskClock::waitForSleeper(Duration delay, std::chrono::milliseconds timeout) const {
    return eventually(
        [&] {
            const auto delays = requestedDelays();
            return std::find(delays.begin(), delays.end(), delay) != delays.end();
        },
        timeout);
}

std::size_t ManualTaskClock::sleepCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(nextSleeperId_);
}

std::vector<Clock::Duration> ManualTaskClock::requestedDelays() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::uint64_t, Duration>> byAge;
    for (const auto& [key, sleeper] : sleepers_) {
        byAge.emplace_back(key.second, sleeper.requested);
    }
    std::sort(byAge.begin(), byAge.end());
    std::vector<Duration> result;
    for (const auto& entry : byAge) {
        result.push_back(entry.second);
    }
    return result;
}

std::optional<Clock::TimePoint> ManualTaskClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    if (sleepers_.empty()) {
        return std::nullopt;
    }
    return sleepers_.begin()->first.first;
}

bool ManualTaskClock::advanceToNextDeadline() {
    {
        std::lock_guard lock(mutex_);
        if (sleepers_.empty()) {
            return false;
        }
        if (sleepers_.begin()->first.first > now_) {
            now_ = sleepers_.begin()->first.first;
        }
    }
    wakeDue();
    return true;
}

}  // namespace orvalen::testing

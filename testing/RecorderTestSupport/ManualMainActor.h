// ManualMainActor.h: a main actor that runs posted work only when the test calls runPending(), on
// the test's thread, so a test decides exactly when main-thread work happens. Posting is safe from
// any thread.
#pragma once

#include <Foundation/MainActor.port.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace orvalen::testing {

class ManualMainActor final : public MainActor {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    // Runs what is queued, including work posted meanwhile; returns how many items ran.
    std::size_t runPending() {
        std::size_t count = 0;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty()) {
                    return count;
                }
                next = std::move(pending_.front());
                pending_.pop_front();
            }
            next();
            ++count;
        }
    }
    std::size_t pendingCount() const {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> pending_;  // guarded by mutex_
};

}  // namespace orvalen::testing

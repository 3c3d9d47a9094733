// CompactionGate.cpp: see CompactionGate.h.
#include "CompactionGate.h"

#include <Analysis/InferenceQueue.h>

#include <algorithm>
#include <exception>

namespace orvalen::topicblocks {

CompactionGate::Turn::~Turn() {
    if (gate_ != nullptr) {
        gate_->release();
    }
}

asio::awaitable<CompactionGate::Turn> CompactionGate::enter() {
    if (!held_) {
        held_ = true;
        co_return Turn(*this);
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, bool)>(
        [this](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto waiter =
                std::make_shared<Waiter>(analysis::resumeOnCallersExecutor<bool>(std::move(handler)));
            waiters_.push_back(waiter);
            if (slot.is_connected()) {
                // Emitted on the canceller's thread: the line is changed on the strand only.
                slot.assign([this, waiter](asio::cancellation_type) {
                    asio::post(strand_, [this, waiter] { withdraw(waiter); });
                });
            }
        },
        asio::use_awaitable);
    co_return Turn(*this);  // handed on by release(): held_ stayed true
}

void CompactionGate::release() {
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    const std::shared_ptr<Waiter> next = waiters_.front();
    waiters_.pop_front();
    next->succeed(true);
}

void CompactionGate::withdraw(const std::shared_ptr<Waiter>& waiter) {
    const auto found = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (found != waiters_.end()) {  // otherwise it was handed the gate already
        waiters_.erase(found);
        waiter->fail(std::make_exception_ptr(analysis::cancellationError()));
    }
}

}  // namespace orvalen::topicblocks

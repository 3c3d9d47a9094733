// PlayedServiceManager.h: the user's service manager as the bridge's tests play it behind its port
// (ServiceManagerScopes.port.h): it keeps every request and answers each with the outcome it was
// last told. Any thread.
#pragma once

#include <Bridge/ServiceManagerScopes.port.h>
#include <Foundation/LoweredScheduling.h>

#include <mutex>
#include <utility>
#include <vector>

namespace orvalen::bridge {

class PlayedServiceManager final : public ServiceManagerScopes {
public:
    explicit PlayedServiceManager(ScopeOutcome answer = {true, kIdleCpuWeight, ""})
        : answer_(std::move(answer)) {}

    ScopeOutcome startScope(const ScopeRequest& request) override {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        return answer_;
    }
    void answer(ScopeOutcome outcome) {
        const std::lock_guard lock(mutex_);
        answer_ = std::move(outcome);
    }
    std::vector<ScopeRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    ScopeOutcome answer_;                 // guarded by mutex_
    std::vector<ScopeRequest> requests_;  // guarded by mutex_
};

}  // namespace orvalen::bridge

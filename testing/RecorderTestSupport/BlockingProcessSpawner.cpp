// BlockingProcessSpawner.cpp: see BlockingProcessSpawner.h.
#include "BlockingProcessSpawner.h"

#include <Foundation/ProcessSpawner.posix.adapter.h>

namespace orvalen::testing {

BlockingProcessSpawner::~BlockingProcessSpawner() {
    release();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return inSpawn_ == 0; });
}

std::unique_ptr<Subprocess> BlockingProcessSpawner::spawn(const Subprocess::Launch& launch) {
    {
        std::unique_lock lock(mutex_);
        ++inSpawn_;
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        --held_;
    }
    std::unique_ptr<Subprocess> child;
    try {
        child = posixProcessSpawner().spawn(launch);
    } catch (...) {
        std::lock_guard lock(mutex_);
        --inSpawn_;
        changed_.notify_all();
        throw;
    }
    std::lock_guard lock(mutex_);
    startedPids_.push_back(child->pid());
    --inSpawn_;
    changed_.notify_all();
    return child;
}

bool BlockingProcessSpawner::waitForHeldLaunch(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return held_ > 0; });
}

void BlockingProcessSpawner::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

bool BlockingProcessSpawner::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return inSpawn_ == 0; });
}

std::vector<pid_t> BlockingProcessSpawner::startedPids() const {
    std::lock_guard lock(mutex_);
    return startedPids_;
}

}  // namespace orvalen::testing

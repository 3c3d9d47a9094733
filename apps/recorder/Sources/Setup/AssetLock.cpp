// AssetLock.cpp: see AssetLock.h.
#include "AssetLock.h"

#include <string>
#include <utility>

namespace orvalen::setup {

AssetLock::Hold::Hold(Hold&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}

AssetLock::Hold& AssetLock::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

AssetLock::Hold::~Hold() {
    release();
}

void AssetLock::Hold::release() {
    if (lock_ != nullptr) {
        std::lock_guard guard(lock_->mutex_);
        lock_->held_ = false;
        lock_ = nullptr;
    }
}

void AssetLock::Hold::require(std::string_view operation) const {
    if (!holds()) {
        throw AssetLockError(std::string(operation) +
                             " needs the asset lock, which this caller does not hold");
    }
}

std::optional<AssetLock::Hold> AssetLock::tryAcquire() {
    std::lock_guard guard(mutex_);
    if (held_) {
        return std::nullopt;
    }
    held_ = true;
    return Hold(*this);
}

bool AssetLock::isHeld() const {
    std::lock_guard guard(mutex_);
    return held_;
}

}  // namespace orvalen::setup

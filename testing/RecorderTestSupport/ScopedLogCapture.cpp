#include "ScopedLogCapture.h"

#include <algorithm>

namespace orvalen::testing {

ScopedLogCapture::ScopedLogCapture() {
    addLogObserver(*this);
}

ScopedLogCapture::~ScopedLogCapture() {
    removeLogObserver(*this);
}

void ScopedLogCapture::observe(std::string_view message) {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(message);
}

std::vector<std::string> ScopedLogCapture::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool ScopedLogCapture::contains(std::string_view message) const {
    std::lock_guard lock(mutex_);
    return std::find(messages_.begin(), messages_.end(), message) != messages_.end();
}

std::vector<std::string> ScopedLogCapture::messagesStartingWith(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& message : messages_) {
        if (message.starts_with(prefix)) {
            result.push_back(message);
        }
    }
    return result;
}

void ScopedLogCapture::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

}  // namespace orvalen::testing

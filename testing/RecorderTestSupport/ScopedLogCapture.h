// ScopedLogCapture.h: records every message passed to log() while it exists, without the time
// prefix, for tests that check exact log lines. Messages may come from any thread.
#pragma once

#include <Foundation/Log.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::testing {

class ScopedLogCapture final : public LogObserver {
public:
    ScopedLogCapture();
    ~ScopedLogCapture() override;
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    void observe(std::string_view message) override;

    std::vector<std::string> messages() const;
    bool contains(std::string_view message) const;
    // Messages that start with the given text, in order.
    std::vector<std::string> messagesStartingWith(std::string_view prefix) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;  // guarded by mutex_
};

}  // namespace orvalen::testing

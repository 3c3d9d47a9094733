// RecordingTraceSink.h: a trace sink that keeps every line, for tests that check what a component
// traced. Lines may come from any thread.
#pragma once

#include <Foundation/Tracing.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::testing {

class RecordingTraceSink final : public TraceSink {
public:
    void write(std::string_view line) override;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace orvalen::testing

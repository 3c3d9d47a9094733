#include "RecordingTraceSink.h"

namespace orvalen::testing {

void RecordingTraceSink::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

std::vector<std::string> RecordingTraceSink::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace orvalen::testing

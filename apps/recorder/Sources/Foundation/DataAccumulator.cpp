// DataAccumulator.cpp: see DataAccumulator.h.
#include "DataAccumulator.h"

namespace orvalen {

void DataAccumulator::append(std::string_view chunk) {
    std::lock_guard lock(mutex_);
    totalBytes_ += chunk.size();
    bytes_.append(chunk);
    // Cut the front only once it is as long as the tail: each byte is moved at most once on average.
    if (bytes_.size() > 2 * limitBytes_) {
        bytes_.erase(0, bytes_.size() - limitBytes_);
    }
}

std::string DataAccumulator::collect() const {
    std::lock_guard lock(mutex_);
    if (bytes_.size() <= limitBytes_) {
        return bytes_;
    }
    return bytes_.substr(bytes_.size() - limitBytes_);
}

std::uint64_t DataAccumulator::totalBytes() const {
    std::lock_guard lock(mutex_);
    return totalBytes_;
}

}  // namespace orvalen

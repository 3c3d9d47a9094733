// WorkingMemory.h: a kernel's working memory, allocated without being filled. A std::vector zeroes
// what it allocates on the thread that grows it, and a large allocation's pages are new to the
// process each time (the allocator returns them when it is freed): every page then faults on that
// one thread while the other compute threads wait. Left unfilled, each page is first touched by the
// compute thread that writes it, in parallel.
#pragma once

#include <cstddef>
#include <memory>

namespace orvalen::bridge_kernels {

template <typename T>
class WorkingMemory {
public:
    // Room for at least count values; what it held is not kept when it has to grow.
    T* grown(std::size_t count) {
        if (count > size_) {
            values_.reset();  // the old room goes first, so that both are never held at once
            values_ = std::make_unique_for_overwrite<T[]>(count);
            size_ = count;
        }
        return values_.get();
    }

    T* data() { return values_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<T[]> values_;
    std::size_t size_ = 0;
};

}  // namespace orvalen::bridge_kernels

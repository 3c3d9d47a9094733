#include "ScratchMemory.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <new>

namespace gliner2::kernels {

namespace {

constexpr std::size_t kAlignment = 64;
constexpr std::size_t kSlots = 5;

struct FreeAligned {
    void operator()(float* memory) const { std::free(memory); }
};

struct Buffer {
    std::unique_ptr<float, FreeAligned> memory;
    std::size_t capacity = 0;
};

}  // namespace

float* scratch(ScratchSlot slot, std::size_t count) {
    thread_local std::array<Buffer, kSlots> buffers;
    Buffer& buffer = buffers.at(static_cast<std::size_t>(slot));
    if (count > buffer.capacity) {
        // Rounded up to whole alignment units, as aligned_alloc requires.
        const std::size_t bytes = (count * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
        buffer.memory.reset(static_cast<float*>(std::aligned_alloc(kAlignment, bytes)));
        if (!buffer.memory) {
            buffer.capacity = 0;
            throw std::bad_alloc();
        }
        buffer.capacity = bytes / sizeof(float);
    }
    return buffer.memory.get();
}

}  // namespace gliner2::kernels

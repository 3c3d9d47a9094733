#include "InstructionSet.h"

#include <atomic>

namespace gliner2::kernels {

namespace {

InstructionSet bestInstructionSet() {
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx2 ? InstructionSet::avx2 : InstructionSet::portable;
}

std::atomic<InstructionSet>& inForce() {
    static std::atomic<InstructionSet> current{bestInstructionSet()};
    return current;
}

}  // namespace

InstructionSet instructionSet() {
    return inForce().load(std::memory_order_relaxed);
}

PinnedInstructionSet::PinnedInstructionSet(InstructionSet pinned) : previous_(instructionSet()) {
    inForce().store(pinned == InstructionSet::avx2 ? bestInstructionSet() : pinned,
                    std::memory_order_relaxed);
}

PinnedInstructionSet::~PinnedInstructionSet() {
    inForce().store(previous_, std::memory_order_relaxed);
}

}  // namespace gliner2::kernels

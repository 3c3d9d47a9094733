// KernelReference.h: what the kernels compute, written the plain way in double precision, and the
// inputs the kernel tests feed both: values from a fixed sequence, so every run sees the same.
#pragma once

#include <Kernels/InstructionSet.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace gliner2::kernels::testing {

// Values in [−1, 1) from a fixed linear congruential sequence.
inline std::vector<float> spreadValues(std::size_t count, std::uint32_t seed) {
    std::vector<float> values(count);
    std::uint32_t state = seed;
    for (float& value : values) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
    }
    return values;
}

inline double geluReference(double x) {
    return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
}

// Both code paths where the processor has AVX2 (the portable one is pinned for its turn).
inline std::vector<InstructionSet> pathsToTest() {
    std::vector<InstructionSet> paths{InstructionSet::portable};
    if (instructionSet() == InstructionSet::avx2) {
        paths.push_back(InstructionSet::avx2);
    }
    return paths;
}

inline std::string pathName(InstructionSet path) {
    return path == InstructionSet::avx2 ? "avx2" : "portable";
}

}  // namespace gliner2::kernels::testing

// InstructionSet.h: which code path the kernels take. The processor's AVX2 with FMA where it has them
// (every x86-64 processor of the last decade); otherwise portable C++, whose results differ from the
// AVX2 path's only in float rounding. The choice is made once; tests pin the portable path to cover it.
#pragma once

namespace gliner2::kernels {

enum class InstructionSet { portable, avx2 };

// The path in force: the best the processor has, unless pinned.
InstructionSet instructionSet();

// Pins the path for its lifetime (tests). Asking for avx2 where the processor lacks it keeps portable.
class PinnedInstructionSet {
public:
    explicit PinnedInstructionSet(InstructionSet pinned);
    ~PinnedInstructionSet();
    PinnedInstructionSet(const PinnedInstructionSet&) = delete;
    PinnedInstructionSet& operator=(const PinnedInstructionSet&) = delete;

private:
    InstructionSet previous_;
};

}  // namespace gliner2::kernels

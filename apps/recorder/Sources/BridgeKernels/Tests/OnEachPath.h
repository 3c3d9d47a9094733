// OnEachPath.h: a kernel's tests run once on each of its code paths (KernelPaths.h), as a
// parameterised suite whose instances are named after the path (Int8Product/OnEachPath.Sums/avx512_vnni).
// Where the processor lacks a path's instructions its instances are skipped, and GoogleTest lists them
// as skipped with the reason: the paths this machine could not run. The portable path pins the entity
// runtime's helpers (Kernels/InstructionSet.h) to portable too.
#pragma once

#include <BridgeKernels/KernelPaths.h>
#include <Kernels/InstructionSet.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvalen::bridge_kernels {

template <Kernel K>
class OnEachPath : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (!processorRuns(GetParam())) {
            GTEST_SKIP() << "this processor lacks the " << nameOf(GetParam()) << " instructions: the "
                         << nameOf(K) << " were not tested on that path";
        }
        pinned_.emplace(K, GetParam());
        ASSERT_TRUE(pinned_->taking());
        if (GetParam() == Path::portable) {
            helpers_.emplace(gliner2::kernels::InstructionSet::portable);
        }
    }

    Path path() const { return GetParam(); }

    // Whether results on this path can be compared with avx2's (the processor has it, and this is
    // another path).
    bool comparesWithAvx2() const { return path() != Path::avx2 && processorRuns(Path::avx2); }

private:
    std::optional<PinnedPath> pinned_;
    std::optional<gliner2::kernels::PinnedInstructionSet> helpers_;
};

inline std::string pathTestName(const testing::TestParamInfo<Path>& info) {
    std::string name = nameOf(info.param);
    for (char& character : name) {
        if (character == '-') {
            character = '_';
        }
    }
    return name;
}

}  // namespace orvalen::bridge_kernels

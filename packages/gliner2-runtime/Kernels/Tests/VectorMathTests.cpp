// VectorMathTests.cpp: the eight-lane exp, erf and GELU against the C library's in double precision,
// over the ranges the kernels feed them (softmax: x ≤ 0 down to the mask's −10000; GELU: any x).
#include <Kernels/InstructionSet.h>
#include <Kernels/VectorMath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using namespace gliner2::kernels;

enum class Function { exp, erf, gelu };

__attribute__((target("avx2,fma"))) std::vector<float> applyAvx2(Function function,
                                                                 const std::vector<float>& inputs) {
    std::vector<float> outputs(inputs.size());
    for (std::size_t index = 0; index + 8 <= inputs.size(); index += 8) {
        const __m256 x = _mm256_loadu_ps(inputs.data() + index);
        const __m256 y = function == Function::exp ? exp8(x) : function == Function::erf ? erf8(x) : gelu8(x);
        _mm256_storeu_ps(outputs.data() + index, y);
    }
    return outputs;
}

// From `low` to `high` in `count` steps, a multiple of 8.
std::vector<float> range(float low, float high, int count) {
    std::vector<float> values;
    for (int step = 0; step < count; ++step) {
        values.push_back(low + (high - low) * static_cast<float>(step) / static_cast<float>(count - 1));
    }
    return values;
}

TEST(VectorMath, MatchesTheLibraryFunctions) {
    if (instructionSet() != InstructionSet::avx2) {
        GTEST_SKIP() << "this processor has no AVX2 with FMA";
    }
    const std::vector<float> exps = range(-87.0f, 88.0f, 8000);
    const std::vector<float> expsOut = applyAvx2(Function::exp, exps);
    for (std::size_t index = 0; index < exps.size(); ++index) {
        const double expected = std::exp(static_cast<double>(exps[index]));
        ASSERT_NEAR(expsOut[index] / expected, 1.0, 3e-7) << "exp(" << exps[index] << ")";
    }
    const std::vector<float> vanishing = {-88.5f, -100.0f, -1e4f, -1e30f, -INFINITY, -90.0f, -200.0f, -88.4f};
    for (const float value : applyAvx2(Function::exp, vanishing)) {
        EXPECT_EQ(value, 0.0f) << "far below the smallest float's logarithm exp is 0";
    }
    const std::vector<float> erfs = range(-6.0f, 6.0f, 8000);
    const std::vector<float> erfsOut = applyAvx2(Function::erf, erfs);
    const std::vector<float> gelusOut = applyAvx2(Function::gelu, erfs);
    for (std::size_t index = 0; index < erfs.size(); ++index) {
        const double x = erfs[index];
        // The approximation's own 1.5e-7, and float rounding on top.
        ASSERT_NEAR(erfsOut[index], std::erf(x), 5e-7) << "erf(" << x << ")";
        ASSERT_NEAR(gelusOut[index], 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))),
                    5e-7 * (1.0 + std::abs(x)))
            << "gelu(" << x << ")";
    }
}

}  // namespace

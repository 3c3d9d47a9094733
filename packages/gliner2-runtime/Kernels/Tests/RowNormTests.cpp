// RowNormTests.cpp: LayerNorm of rows, with and without the residual sum, in place and not, against
// a double-precision reference on both code paths; widths around the 8-float vector and the model's.
#include <Kernels/RowNorm.h>

#include "KernelReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace gliner2::kernels;
using gliner2::kernels::testing::pathName;
using gliner2::kernels::testing::pathsToTest;
using gliner2::kernels::testing::spreadValues;

TEST(RowNorm, MatchesTheReference) {
    struct Case {
        int rows;
        int width;
        bool residual;
        bool inPlace;
        float offset;  // added to every input: rows far from zero must not lose their spread
    };
    // Sums of 768 floats near 300 round at about 1e-5 of the spread; a one-pass variance (mean of
    // squares less squared mean) would miss by 1e-2 there.
    const Case cases[] = {{1, 1, false, false, 0.0f}, {3, 7, true, false, 0.0f},
                          {9, 8, false, true, 0.0f},  {17, 9, true, true, 0.0f},
                          {5, 48, true, false, 0.0f}, {2, 768, true, false, 300.0f}};
    for (const InstructionSet path : pathsToTest()) {
        const PinnedInstructionSet pinned(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(pathName(path) + " " + std::to_string(c.rows) + "x" + std::to_string(c.width) +
                         (c.residual ? " +residual" : "") + (c.inPlace ? " in place" : ""));
            const std::size_t size = static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.width);
            std::vector<float> x = spreadValues(size, 1);
            for (float& value : x) {
                value += c.offset;
            }
            const std::vector<float> residual = spreadValues(size, 2);
            const std::vector<float> scale = spreadValues(static_cast<std::size_t>(c.width), 3);
            const std::vector<float> shift = spreadValues(static_cast<std::size_t>(c.width), 4);
            const float eps = 1e-7f;
            const std::vector<float> input = x;
            std::vector<float> separate(size);
            float* out = c.inPlace ? x.data() : separate.data();
            normaliseRows(x.data(), c.residual ? residual.data() : nullptr, c.rows, c.width,
                          {scale.data(), shift.data(), eps}, out);
            for (int row = 0; row < c.rows; ++row) {
                std::vector<double> v(static_cast<std::size_t>(c.width));
                double mean = 0.0;
                for (int index = 0; index < c.width; ++index) {
                    const std::size_t at = static_cast<std::size_t>(row) * c.width + index;
                    v[static_cast<std::size_t>(index)] = input[at] + (c.residual ? residual[at] : 0.0);
                    mean += v[static_cast<std::size_t>(index)] / c.width;
                }
                double variance = 0.0;
                for (const double value : v) {
                    variance += (value - mean) * (value - mean) / c.width;
                }
                for (int index = 0; index < c.width; ++index) {
                    const double expected = (v[static_cast<std::size_t>(index)] - mean) /
                                                std::sqrt(variance + eps) *
                                                scale[static_cast<std::size_t>(index)] +
                                            shift[static_cast<std::size_t>(index)];
                    ASSERT_NEAR(out[static_cast<std::size_t>(row) * c.width + index], expected,
                                c.offset == 0.0f ? 2e-5 : 1e-4)
                        << "row " << row << " index " << index;
                }
            }
        }
    }
}

}  // namespace

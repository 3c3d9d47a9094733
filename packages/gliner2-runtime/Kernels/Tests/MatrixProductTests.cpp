// MatrixProductTests.cpp: activation(x · Wᵀ + b) against a double-precision reference, on both code
// paths and both ways of threading, over shapes that hit every edge of the tiling: rows around the
// 16-row panel and past the 8-panel chunk, weight counts around the 6-row tile, inner lengths around
// the 512-long block (and 0), several weight blocks side by side, and rows with gaps (strides).
#include <Kernels/MatrixProduct.h>
#include <Kernels/ThreadCount.h>

#include "KernelReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace gliner2::kernels;
using gliner2::kernels::testing::geluReference;
using gliner2::kernels::testing::pathName;
using gliner2::kernels::testing::pathsToTest;
using gliner2::kernels::testing::spreadValues;

struct Case {
    int rows;
    int inner;
    std::vector<int> blockCounts;  // weight rows per block
    bool bias;
    Activation activation;
    int gap;  // extra floats at the end of every row of x, of each weight block and of out
};

std::string describe(const Case& c) {
    std::string text = std::to_string(c.rows) + "x" + std::to_string(c.inner) + " by";
    for (const int count : c.blockCounts) {
        text += " " + std::to_string(count);
    }
    return text + (c.bias ? " +bias" : "") + " act" + std::to_string(static_cast<int>(c.activation)) +
           " gap" + std::to_string(c.gap);
}

void expectMatchesReference(const Case& c, Threading threading) {
    const std::size_t xStride = static_cast<std::size_t>(c.inner + c.gap);
    const std::vector<float> x = spreadValues(static_cast<std::size_t>(c.rows) * xStride, 7);
    std::vector<std::vector<float>> weightData;
    std::vector<std::vector<float>> biasData;
    std::vector<WeightRows> weights;
    int features = 0;
    for (std::size_t block = 0; block < c.blockCounts.size(); ++block) {
        const int count = c.blockCounts[block];
        weightData.push_back(
            spreadValues(static_cast<std::size_t>(count) * xStride, 100 + static_cast<unsigned>(block)));
        biasData.push_back(spreadValues(static_cast<std::size_t>(count), 200 + static_cast<unsigned>(block)));
        features += count;
    }
    for (std::size_t block = 0; block < c.blockCounts.size(); ++block) {
        weights.push_back({weightData[block].data(), xStride, c.blockCounts[block],
                           c.bias ? biasData[block].data() : nullptr});
    }
    const std::size_t outStride = static_cast<std::size_t>(features + c.gap);
    const float untouched = 12345.0f;
    std::vector<float> out(static_cast<std::size_t>(c.rows) * outStride, untouched);
    multiplyTransposed(x.data(), xStride, c.rows, c.inner, weights, c.activation, out.data(), outStride,
                       threading);

    for (int row = 0; row < c.rows; ++row) {
        int feature = 0;
        for (std::size_t block = 0; block < c.blockCounts.size(); ++block) {
            for (int index = 0; index < c.blockCounts[block]; ++index, ++feature) {
                double sum = c.bias ? biasData[block][static_cast<std::size_t>(index)] : 0.0;
                double magnitude = std::abs(sum);
                for (int k = 0; k < c.inner; ++k) {
                    const double term = static_cast<double>(x[static_cast<std::size_t>(row) * xStride + k]) *
                                        weightData[block][static_cast<std::size_t>(index) * xStride + k];
                    sum += term;
                    magnitude += std::abs(term);
                }
                const double expected = c.activation == Activation::relu   ? std::max(sum, 0.0)
                                        : c.activation == Activation::gelu ? geluReference(sum)
                                                                           : sum;
                const float actual = out[static_cast<std::size_t>(row) * outStride + feature];
                ASSERT_NEAR(actual, expected, 1e-5 * (1.0 + magnitude))
                    << "row " << row << " feature " << feature;
            }
        }
        for (int slot = features; slot < static_cast<int>(outStride); ++slot) {
            ASSERT_EQ(out[static_cast<std::size_t>(row) * outStride + slot], untouched)
                << "wrote into a row's gap";
        }
    }
}

TEST(MatrixProduct, MatchesTheReferenceOnEveryEdgeOfTheTiling) {
    const Case cases[] = {
        {1, 1, {1}, false, Activation::none, 0},
        {15, 7, {5}, true, Activation::none, 0},
        {16, 8, {6}, true, Activation::relu, 0},
        {17, 9, {7}, true, Activation::gelu, 3},
        {70, 48, {48, 48, 48}, true, Activation::none, 0},  // the tiny encoder's projections side by side
        {33, 513, {13}, true, Activation::gelu, 1},         // one inner index past the block
        {129, 1100, {11, 2}, false, Activation::none, 2},   // past the 8-panel chunk, three inner blocks
        {5, 0, {4}, true, Activation::relu, 0},             // no inner length: activation(bias)
        {3, 4, {}, true, Activation::none, 0},              // no weights: nothing to write
    };
    for (const InstructionSet path : pathsToTest()) {
        const PinnedInstructionSet pinned(path);
        for (const Threading threading : {Threading::shared, Threading::callingThread}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(pathName(path) + (threading == Threading::shared ? " shared " : " calling ") +
                             describe(c));
                expectMatchesReference(c, threading);
            }
        }
    }
}

TEST(MatrixProduct, GivesTheSameResultOnAnyNumberOfThreads) {
    // Each output is one thread's sum in a fixed order, so the thread count changes nothing at all.
    const Case c{70, 768, {96}, true, Activation::gelu, 0};
    const std::vector<float> x = spreadValues(70 * 768, 1);
    const std::vector<float> w = spreadValues(96 * 768, 2);
    const std::vector<float> b = spreadValues(96, 3);
    const WeightRows weights{w.data(), 768, 96, b.data()};
    const int before = threadCount();
    std::vector<std::vector<float>> results;
    for (const int count : {1, 3, 8}) {
        setThreadCount(count);
        std::vector<float> out(70 * 96);
        multiplyTransposed(x.data(), 768, 70, 768, {&weights, 1}, c.activation, out.data(), 96,
                           Threading::shared);
        results.push_back(out);
    }
    setThreadCount(before);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

}  // namespace

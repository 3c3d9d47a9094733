// BridgeKernelsTests.cpp: the bridge's kernels against plain double-precision references, on both
// instruction-set paths. (The bridge's pytest suite checks them against mlx's own results too.)
#include <BridgeKernels/BridgeKernels.h>
#include <BridgeKernels/QuantizedProduct.h>
#include <Kernels/InstructionSet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace orvalen::bridge_kernels {
namespace {

using gliner2::kernels::InstructionSet;
using gliner2::kernels::PinnedInstructionSet;

std::uint16_t bfloat16Bits(float value) { return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16); }

struct RandomQuantized {
    std::vector<std::uint32_t> packed;
    std::vector<std::uint16_t> scales;
    std::vector<std::uint16_t> biases;
    QuantizedMatrix matrix;

    RandomQuantized(int features, int inner, int groupSize, std::mt19937& random) {
        std::uniform_int_distribution<std::uint32_t> words;
        std::normal_distribution<float> normal(0.0f, 0.02f);
        packed.resize(static_cast<std::size_t>(features) * inner / 8);
        for (auto& word : packed) {
            word = words(random);
        }
        const std::size_t groups = static_cast<std::size_t>(features) * inner / groupSize;
        for (std::size_t group = 0; group < groups; ++group) {
            scales.push_back(bfloat16Bits(std::abs(normal(random)) / 7.0f));
            biases.push_back(bfloat16Bits(normal(random)));
        }
        matrix = {packed.data(), scales.data(), biases.data(), features, inner, groupSize};
    }

    double weight(int feature, int k) const {
        const int q = static_cast<int>((packed[(static_cast<std::size_t>(feature) * matrix.inner + k) / 8] >> (4 * (k % 8))) & 0xfU);
        const std::size_t group = (static_cast<std::size_t>(feature) * matrix.inner + k) / matrix.groupSize;
        return dequantizedWeight(scales[group], biases[group], q);
    }
};

std::vector<float> randomVector(std::size_t count, std::mt19937& random) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(count);
    for (auto& value : values) {
        value = normal(random);
    }
    return values;
}

// softmax(scores), in double precision.
std::vector<double> softmaxOf(std::vector<double> scores) {
    const double highest = *std::max_element(scores.begin(), scores.end());
    double total = 0.0;
    for (double& score : scores) {
        score = std::exp(score - highest);
        total += score;
    }
    for (double& score : scores) {
        score /= total;
    }
    return scores;
}

TEST(QuantizedProduct, DequantizesWithTwoBfloat16RoundingsAsMlxDoes) {
    // scale · q needs more than bfloat16's 8 significant bits for most q, so the product is rounded
    // before the bias is added, and the sum again: one rounding of scale · q + bias differs.
    const float scale = 0.10107421875f;  // a bfloat16
    const float bias = -0.123046875f;
    const std::uint16_t scaleBits = bfloat16Bits(scale);
    const std::uint16_t biasBits = bfloat16Bits(bias);
    ASSERT_EQ(std::bit_cast<float>(static_cast<std::uint32_t>(scaleBits) << 16), scale);
    int onceRounded = 0;
    for (int q = 0; q < 16; ++q) {
        SCOPED_TRACE(q);
        const float product = std::bit_cast<float>((std::bit_cast<std::uint32_t>(scale * q) + 0x7fffU +
                                                    ((std::bit_cast<std::uint32_t>(scale * q) >> 16) & 1U)) &
                                                   0xffff0000U);
        const float sum = product + std::bit_cast<float>(static_cast<std::uint32_t>(biasBits) << 16);
        const std::uint32_t sumBits = std::bit_cast<std::uint32_t>(sum);
        const float expected = std::bit_cast<float>((sumBits + 0x7fffU + ((sumBits >> 16) & 1U)) & 0xffff0000U);
        EXPECT_EQ(dequantizedWeight(scaleBits, biasBits, q), expected);
        onceRounded += dequantizedWeight(scaleBits, biasBits, q) !=
                       std::bit_cast<float>((std::bit_cast<std::uint32_t>(scale * q + bias) + 0x7fffU +
                                             ((std::bit_cast<std::uint32_t>(scale * q + bias) >> 16) & 1U)) &
                                            0xffff0000U);
    }
    EXPECT_GT(onceRounded, 0) << "the case does not tell two roundings from one";
}

TEST(QuantizedProduct, MatchesTheDequantizedProductOnBothPaths) {
    struct Case {
        const char* name;
        int rows, features, inner, groupSize;
    };
    const Case cases[] = {
        {"one row, groups of 64", 1, 37, 256, 64},
        {"three rows, groups of 32", 3, 50, 96, 32},
        {"groups of 8, more features than blocks", 1, 1000, 64, 8},
    };
    for (const InstructionSet path : {InstructionSet::portable, InstructionSet::avx2}) {
        const PinnedInstructionSet pinned(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (path == InstructionSet::avx2 ? " (avx2)" : " (portable)"));
            std::mt19937 random(7);
            const RandomQuantized weights(c.features, c.inner, c.groupSize, random);
            const std::vector<float> x = randomVector(static_cast<std::size_t>(c.rows) * c.inner, random);
            std::vector<float> out(static_cast<std::size_t>(c.rows) * c.features, NAN);
            ASSERT_EQ(orvalen_bridge_quantized_product(x.data(), c.rows, weights.packed.data(), weights.scales.data(),
                                                       weights.biases.data(), c.features, c.inner, c.groupSize,
                                                       out.data()),
                      0);
            for (int row = 0; row < c.rows; ++row) {
                for (int feature = 0; feature < c.features; ++feature) {
                    double expected = 0.0;
                    double magnitude = 0.0;
                    for (int k = 0; k < c.inner; ++k) {
                        const double term = weights.weight(feature, k) * x[static_cast<std::size_t>(row) * c.inner + k];
                        expected += term;
                        magnitude += std::abs(term);
                    }
                    ASSERT_NEAR(out[static_cast<std::size_t>(row) * c.features + feature], expected, 1e-6 * magnitude + 1e-30)
                        << "row " << row << " feature " << feature;
                }
            }
        }
    }
}

TEST(QuantizedProduct, DequantizesEveryWeightOnBothPaths) {
    std::mt19937 random(9);
    const RandomQuantized weights(37, 192, 64, random);
    for (const InstructionSet path : {InstructionSet::portable, InstructionSet::avx2}) {
        SCOPED_TRACE(path == InstructionSet::avx2 ? "avx2" : "portable");
        const PinnedInstructionSet pinned(path);
        std::vector<float> out(37 * 192, NAN);
        ASSERT_EQ(orvalen_bridge_dequantize(weights.packed.data(), weights.scales.data(), weights.biases.data(), 37, 192,
                                            64, out.data()),
                  0);
        for (int feature = 0; feature < 37; ++feature) {
            for (int k = 0; k < 192; ++k) {
                ASSERT_EQ(out[static_cast<std::size_t>(feature) * 192 + k], weights.weight(feature, k))
                    << "feature " << feature << " k " << k;
            }
        }
    }
}

TEST(QuantizedProduct, RefusesGroupsItDoesNotTakeAndWritesNothing) {
    std::mt19937 random(3);
    const RandomQuantized weights(4, 64, 64, random);
    const std::vector<float> x = randomVector(64, random);
    struct Case {
        const char* name;
        int inner, groupSize;
    };
    for (const Case& c : {Case{"group not a multiple of 8", 60, 12}, Case{"group does not divide the row", 64, 48},
                          Case{"no group", 64, 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<float> out(4, 5.0f);
        EXPECT_EQ(orvalen_bridge_quantized_product(x.data(), 1, weights.packed.data(), weights.scales.data(),
                                                   weights.biases.data(), 4, c.inner, c.groupSize, out.data()),
                  1);
        EXPECT_EQ(out, std::vector<float>(4, 5.0f));
    }
}

TEST(GeluTanh, MatchesTheTanhFormWithinFloatRoundingOnBothPaths) {
    std::vector<float> x;
    for (int i = -4000; i <= 4000; ++i) {
        x.push_back(static_cast<float>(i) * 0.003f);  // −12 … 12, where tanh saturates both ways
    }
    x.push_back(-100.0f);
    x.push_back(100.0f);
    for (const InstructionSet path : {InstructionSet::portable, InstructionSet::avx2}) {
        SCOPED_TRACE(path == InstructionSet::avx2 ? "avx2" : "portable");
        const PinnedInstructionSet pinned(path);
        std::vector<float> out(x.size(), NAN);
        ASSERT_EQ(orvalen_bridge_gelu_tanh(x.data(), static_cast<long>(x.size()), out.data()), 0);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            const double expected = 0.5 * v * (1.0 + std::tanh(0.7978845608028654 * (v + 0.044715 * v * v * v)));
            ASSERT_NEAR(out[i], expected, 4e-7 * std::max(1.0, std::abs(v))) << "x = " << v;
        }
    }
}

TEST(Attention, EachQuerySeesItsKeysWithGroupedHeads) {
    struct Case {
        const char* name;
        int heads, keyHeads, queryLength, keyLength, headDim;
        bool causal;
    };
    const Case cases[] = {
        {"causal: a whole prompt, two query heads per key head", 4, 2, 45, 45, 16, true},
        {"causal: a later chunk after 20 cached keys", 3, 1, 37, 57, 8, true},
        {"every key: six images' heads of 19 patches", 6, 6, 19, 19, 16, false},
        {"every key: more keys than queries", 2, 1, 5, 40, 8, false},
    };
    const float scale = 0.3f;
    for (const InstructionSet path : {InstructionSet::portable, InstructionSet::avx2}) {
        const PinnedInstructionSet pinned(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (path == InstructionSet::avx2 ? " (avx2)" : " (portable)"));
            std::mt19937 random(13);
            const std::vector<float> queries = randomVector(static_cast<std::size_t>(c.heads) * c.queryLength * c.headDim, random);
            const std::vector<float> keys = randomVector(static_cast<std::size_t>(c.keyHeads) * c.keyLength * c.headDim, random);
            const std::vector<float> values = randomVector(keys.size(), random);
            std::vector<float> out(queries.size(), NAN);
            ASSERT_EQ(orvalen_bridge_attention(queries.data(), keys.data(), values.data(), c.heads, c.keyHeads,
                                               c.queryLength, c.keyLength, c.headDim, scale, c.causal ? 1 : 0,
                                               out.data()),
                      0);
            for (int head = 0; head < c.heads; ++head) {
                const int keyHead = head / (c.heads / c.keyHeads);
                for (int i = 0; i < c.queryLength; ++i) {
                    const int visible = c.causal ? c.keyLength - c.queryLength + i + 1 : c.keyLength;
                    const float* query = &queries[(static_cast<std::size_t>(head) * c.queryLength + i) * c.headDim];
                    const float* keyRows = &keys[static_cast<std::size_t>(keyHead) * c.keyLength * c.headDim];
                    const float* valueRows = &values[static_cast<std::size_t>(keyHead) * c.keyLength * c.headDim];
                    std::vector<double> scores(visible);
                    for (int j = 0; j < visible; ++j) {
                        for (int d = 0; d < c.headDim; ++d) {
                            scores[j] += static_cast<double>(query[d]) * keyRows[j * c.headDim + d] * scale;
                        }
                    }
                    const std::vector<double> weights = softmaxOf(scores);
                    for (int d = 0; d < c.headDim; ++d) {
                        double expected = 0.0;
                        for (int j = 0; j < visible; ++j) {
                            expected += weights[j] * valueRows[j * c.headDim + d];
                        }
                        ASSERT_NEAR(out[(static_cast<std::size_t>(head) * c.queryLength + i) * c.headDim + d], expected, 1e-5)
                            << "head " << head << " query " << i;
                    }
                }
            }
        }
    }
}

TEST(Attention, RefusesImpossibleShapesAndWritesNothing) {
    struct Case {
        const char* name;
        int heads, keyHeads, queryLength, keyLength;
        float scale;
        int causal;
    };
    const Case cases[] = {
        {"causal queries past the keys", 2, 1, 3, 2, 1.0f, 1},
        {"query heads not grouped", 3, 2, 1, 1, 1.0f, 0},
        {"no heads", 0, 1, 1, 1, 1.0f, 0},
        {"no scale", 1, 1, 1, 1, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        float out[8] = {5, 5, 5, 5, 5, 5, 5, 5};
        EXPECT_EQ(orvalen_bridge_attention(buffer, buffer, buffer, c.heads, c.keyHeads, c.queryLength, c.keyLength, 1,
                                           c.scale, c.causal, out),
                  1);
        EXPECT_EQ(out[0], 5.0f);
    }
}

}  // namespace
}  // namespace orvalen::bridge_kernels

// BridgeKernelsTests.cpp: the bridge's kernels against plain double-precision references, on both
// instruction-set paths where they have two; the language model's and the vision tower's whole passes
// against themselves (a prompt in chunks, images apart). The bridge's pytest suite checks them
// against mlx's own results on the model's architecture.
//
// Tolerances: the int8 product is checked twice. Against the exact sum of its own rounded activations
// (integers, then scaled) it may differ by float32 rounding only: 1e-6 of the sum of the terms'
// magnitudes. Against the product of the unrounded activations it may differ by the activations'
// rounding: each by at most half its group's step d (its last part's, with two parts), so by
// Σ_k |w_k| · d_k / 2. The float32 product sums in float32 from its bias in inner order: within 1e-6
// of the sum of its terms' magnitudes, and bitwise equal on both paths. Attention and the gated delta
// rule sum in float32 in another order than the references: 1e-5.
#include "OnEachPath.h"

#include <BridgeKernels/Activation.h>
#include <BridgeKernels/Attention.h>
#include <BridgeKernels/FloatProduct.h>
#include <BridgeKernels/GatedDelta.h>
#include <BridgeKernels/Int8Product.h>
#include <BridgeKernels/PathCheck.h>
#include <BridgeKernels/TextModel.h>
#include <BridgeKernels/VisionTower.h>
#include <Kernels/InstructionSet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace orvalen::bridge_kernels {
namespace {

using gliner2::kernels::InstructionSet;
using gliner2::kernels::PinnedInstructionSet;

constexpr InstructionSet kPaths[] = {InstructionSet::portable, InstructionSet::avx2};

const char* nameOf(InstructionSet path) {
    return path == InstructionSet::avx2 ? " (avx2)" : " (portable)";
}

std::uint16_t bfloat16Bits(float value) {
    return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16);
}

double fromBfloat16(std::uint16_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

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

    int q(int feature, int k) const {
        return static_cast<int>(
            (packed[(static_cast<std::size_t>(feature) * matrix.inner + k) / 8] >> (4 * (k % 8))) & 0xfU);
    }
    std::size_t group(int feature, int k) const {
        return (static_cast<std::size_t>(feature) * matrix.inner + k) / matrix.groupSize;
    }
    double scale(int feature, int k) const { return fromBfloat16(scales[group(feature, k)]); }
    double bias(int feature, int k) const { return fromBfloat16(biases[group(feature, k)]); }
    // The weight s · q + b, unrounded: what the int8 product multiplies.
    double weight(int feature, int k) const { return scale(feature, k) * q(feature, k) + bias(feature, k); }
};

std::vector<float> randomVector(std::size_t count, std::mt19937& random, float spread = 1.0f) {
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (auto& value : values) {
        value = normal(random);
    }
    return values;
}

// The values' bits, so that results compare bitwise (NaN equal to itself).
std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits;
    bits.reserve(values.size());
    for (const float value : values) {
        bits.push_back(std::bit_cast<std::uint32_t>(value));
    }
    return bits;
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

// --- the int8 product ------------------------------------------------------------------------------

// The stored position of value k of a group: each eight in the order 0, 2, 4, 6, 1, 3, 5, 7.
int storedAt(int k) {
    const int within = k % 8;
    return k - within + (within % 2 == 0 ? within / 2 : 4 + within / 2);
}

using Int8ProductPaths = OnEachPath<Kernel::int8Product>;

// The rounded rows of x on the path in force.
QuantizedRows roundedRows(const std::vector<float>& x, int rows, int inner, int parts) {
    QuantizedRows rounded;
    quantizeRows(x.data(), inner, rows, inner, parts, rounded);
    return rounded;
}

TEST_P(Int8ProductPaths, RoundsEachGroupByItsLargestValueAndStoresItInNibbleOrder) {
    std::mt19937 random(5);
    const int rows = 3;
    const int inner = 128;
    const int groups = inner / kActivationGroup;
    std::vector<float> x = randomVector(static_cast<std::size_t>(rows) * inner, random);
    std::fill(x.begin() + 32, x.begin() + 64, 0.0f);  // a group of zeros: scale 0, values 0
    x[130] = -7.5f;                                   // a group whose largest value is negative
    for (const int parts : {1, 2}) {
        const QuantizedRows rounded = roundedRows(x, rows, inner, parts);
        for (int row = 0; row < rows; ++row) {
            for (int group = 0; group < groups; ++group) {
                SCOPED_TRACE("row " + std::to_string(row) + " group " + std::to_string(group) + " parts " +
                             std::to_string(parts));
                std::vector<float> part(x.begin() + row * inner + group * kActivationGroup,
                                        x.begin() + row * inner + (group + 1) * kActivationGroup);
                for (int p = 0; p < parts; ++p) {  // each part rounds what the parts before it left
                    const std::size_t stored = static_cast<std::size_t>(row) * parts + p;
                    float largest = 0.0f;
                    for (const float value : part) {
                        largest = std::max(largest, std::abs(value));
                    }
                    const float scale = rounded.scales[stored * groups + group];
                    ASSERT_EQ(scale, largest / 127.0f);
                    int sum = 0;
                    for (int k = 0; k < kActivationGroup; ++k) {
                        const int expected =
                            largest > 0.0f ? static_cast<int>(std::nearbyint(part[k] * (127.0f / largest)))
                                           : 0;
                        ASSERT_EQ(rounded.values[stored * inner + group * kActivationGroup + storedAt(k)],
                                  expected)
                            << "k " << k << " part " << p;
                        sum += expected;
                        part[k] -= scale * static_cast<float>(expected);
                    }
                    EXPECT_EQ(rounded.sums[stored * groups + group], scale * static_cast<float>(sum));
                }
            }
        }
    }
}

TEST_P(Int8ProductPaths, SumsItsRoundedActivationsExactlyAndStaysWithinTheirRounding) {
    struct Case {
        const char* name;
        int rows, features, inner, groupSize, parts;
    };
    const Case cases[] = {
        {"one row (a generated token), weight groups of 64", 1, 48, 256, 64, 1},
        {"nine rows: tiles of four and eight", 9, 40, 128, 64, 1},
        {"features not a multiple of eight (a padded block)", 5, 37, 96, 32, 1},
        {"weight groups of 128", 3, 16, 256, 128, 1},
        {"19 rows past two tiles of eight, features ending in a block's second half", 19, 29, 64, 32, 1},
        {"70 rows: two tasks of rows, and five blocks in two tasks", 70, 80, 64, 64, 1},
        {"two parts: one row", 1, 24, 128, 64, 2},
        {"two parts: five rows, tiles of two rows and one", 5, 37, 192, 64, 2},
        {"two parts: nine rows, 18 stored: tiles of eight and two", 9, 21, 64, 32, 2},
        {"one row over 301 blocks: a token's tasks of more blocks, the last one short", 1, 4805, 64, 32, 1},
        {"two parts: one row over 301 blocks", 1, 4805, 64, 64, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        const RandomQuantized weights(c.features, c.inner, c.groupSize, random);
        const std::vector<float> x = randomVector(static_cast<std::size_t>(c.rows) * c.inner, random);
        const PackedMatrix packed = pack(weights.matrix, c.parts);
        const QuantizedRows rounded = roundedRows(x, c.rows, c.inner, c.parts);
        const auto product = [&] {
            std::vector<float> out(static_cast<std::size_t>(c.rows) * c.features, NAN);
            multiplyInt8(rounded, packed, out.data(), c.features);
            return out;
        };
        const std::vector<float> out = product();
        const int groups = c.inner / kActivationGroup;
        for (int row = 0; row < c.rows; ++row) {
            for (int feature = 0; feature < c.features; ++feature) {
                double exact = 0.0;  // Σ_g s·d·Σ a·q + b·d·Σ a over the parts, from the rounded activations
                double magnitude = 0.0;  // of its terms
                double unrounded = 0.0;  // Σ x · w
                double bound = 0.0;      // Σ |w| · d / 2, d the last part's scale
                for (int k = 0; k < c.inner; ++k) {
                    for (int p = 0; p < c.parts; ++p) {
                        const std::size_t stored = static_cast<std::size_t>(row) * c.parts + p;
                        const double d = rounded.scales[stored * groups + k / kActivationGroup];
                        const int a = rounded.values[stored * c.inner + storedAt(k)];
                        const double term = d * a * weights.weight(feature, k);
                        exact += term;
                        magnitude += std::abs(term);
                        if (p == c.parts - 1) {
                            bound += std::abs(weights.weight(feature, k)) * d / 2;
                        }
                    }
                    unrounded += static_cast<double>(x[static_cast<std::size_t>(row) * c.inner + k]) *
                                 weights.weight(feature, k);
                }
                const float actual = out[static_cast<std::size_t>(row) * c.features + feature];
                ASSERT_NEAR(actual, exact, 1e-6 * magnitude) << "row " << row << " feature " << feature;
                ASSERT_NEAR(actual, unrounded, bound + 1e-6 * magnitude)
                    << "row " << row << " feature " << feature;
            }
        }
        if (comparesWithAvx2()) {
            const PinnedPath avx2(Kernel::int8Product, Path::avx2);
            EXPECT_EQ(bitsOf(out), bitsOf(product())) << "the path's sums differ from avx2's";
        }
    }
}

TEST_P(Int8ProductPaths, SeveralProductsInOneJobGiveWhatEachGivesAlone) {
    // 70 rows: two tasks of rows, the wide product in four tasks of blocks; one row (a token): the
    // wide product's tasks take more blocks than the others'.
    for (const auto& [rows, wideFeatures] : {std::pair{70, 200}, std::pair{1, 4805}}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        std::mt19937 random(9);
        const int inner = 128;
        const std::vector<float> x = randomVector(static_cast<std::size_t>(rows) * inner, random);
        const QuantizedRows one = roundedRows(x, rows, inner, 1);
        const QuantizedRows two = roundedRows(x, rows, inner, 2);
        const RandomQuantized wide(wideFeatures, inner, 64, random);
        const RandomQuantized narrow(16, inner, 32, random);
        const RandomQuantized gated(24, inner, 64, random);
        const PackedMatrix packedWide = pack(wide.matrix, 1);
        const PackedMatrix packedNarrow = pack(narrow.matrix, 1);
        const PackedMatrix packedGated = pack(gated.matrix, 2);
        std::vector<float> together[3] = {std::vector<float>(static_cast<std::size_t>(rows) * wideFeatures),
                                          std::vector<float>(rows * 16u), std::vector<float>(rows * 24u)};
        const Int8Product products[] = {
            {one, packedWide, together[0].data(), static_cast<std::size_t>(wideFeatures)},
            {two, packedGated, together[2].data(), 24},
            {one, packedNarrow, together[1].data(), 16}};
        multiplyInt8(products);
        const auto alone = [&](const QuantizedRows& rounded, const PackedMatrix& packed, int features) {
            std::vector<float> out(static_cast<std::size_t>(rows) * features);
            multiplyInt8(rounded, packed, out.data(), features);
            return out;
        };
        EXPECT_EQ(bitsOf(together[0]), bitsOf(alone(one, packedWide, wideFeatures)));
        EXPECT_EQ(bitsOf(together[1]), bitsOf(alone(one, packedNarrow, 16)));
        EXPECT_EQ(bitsOf(together[2]), bitsOf(alone(two, packedGated, 24)));
    }
}

INSTANTIATE_TEST_SUITE_P(Int8Product, Int8ProductPaths, testing::ValuesIn(pathsOf(Kernel::int8Product)),
                         pathTestName);

TEST(Int8Product, TwoPartsRoundAboutAHundredTimesCloser) {
    std::mt19937 random(19);
    const RandomQuantized weights(64, 512, 64, random);
    const std::vector<float> x = randomVector(static_cast<std::size_t>(6) * 512, random);
    double errors[2] = {0.0, 0.0};
    double total = 0.0;
    for (const int parts : {1, 2}) {
        QuantizedRows rounded;
        quantizeRows(x.data(), 512, 6, 512, parts, rounded);
        std::vector<float> out(static_cast<std::size_t>(6) * 64);
        multiplyInt8(rounded, pack(weights.matrix, parts), out.data(), 64);
        for (int row = 0; row < 6; ++row) {
            for (int feature = 0; feature < 64; ++feature) {
                double exact = 0.0;
                for (int k = 0; k < 512; ++k) {
                    exact += static_cast<double>(x[static_cast<std::size_t>(row) * 512 + k]) *
                             weights.weight(feature, k);
                }
                const double error = out[static_cast<std::size_t>(row) * 64 + feature] - exact;
                errors[parts - 1] += error * error;
                total += parts == 1 ? exact * exact : 0.0;
            }
        }
    }
    const double one = std::sqrt(errors[0] / total);
    const double two = std::sqrt(errors[1] / total);
    EXPECT_GT(one, 1e-3) << "one part rounds to about a 127th of a group's largest value";
    EXPECT_LT(one, 2e-2);
    EXPECT_LT(two, one / 100) << "one part " << one << ", two parts " << two;
}

TEST(Int8Product, TakesOnlyGroupsOfMultiplesOf32ThatDivideTheRow) {
    struct Case {
        const char* name;
        int features, inner, groupSize;
        bool takes;
    };
    const Case cases[] = {
        {"groups of 64", 8, 128, 64, true},
        {"groups of 32, five features", 5, 64, 32, true},
        {"groups of 16", 8, 64, 16, false},
        {"groups of 48", 8, 96, 48, false},
        {"a group that does not divide the row", 8, 96, 64, false},
        {"no features", 0, 64, 64, false},
        {"no group", 8, 64, 0, false},
    };
    std::uint32_t word = 0;
    std::uint16_t half = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(isPackable({&word, &half, &half, c.features, c.inner, c.groupSize}), c.takes) << c.name;
    }
}

// --- the gated delta rule --------------------------------------------------------------------------

using GatedDeltaPaths = OnEachPath<Kernel::gatedDelta>;

TEST_P(GatedDeltaPaths, FollowsTheRecurrenceTokenByTokenAndCarriesItsState) {
    struct Case {
        const char* name;
        int tokens, keyHeads, valueHeads, keyDim, valueDim;
    };
    const Case cases[] = {
        {"two value heads per key head, rows in steps of eight", 7, 2, 4, 16, 16},
        {"rows that are not a multiple of eight", 5, 1, 2, 16, 13},
        {"keys of a width the AVX2 step does not take", 4, 1, 1, 12, 8},
        {"keys of 24: eight at a time, not sixteen", 3, 1, 2, 24, 16},
        {"heads of 128 rows, as the model's", 3, 1, 1, 128, 128},
    };
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::mt19937 random(11);
            const int keys = c.keyHeads * c.keyDim;
            const std::size_t stride = static_cast<std::size_t>(2 * keys + c.valueHeads * c.valueDim + 3);
            std::vector<float> qkv = randomVector(stride * c.tokens, random, 0.3f);
            std::uniform_real_distribution<float> unit(0.2f, 1.0f);
            std::vector<float> gates(static_cast<std::size_t>(c.tokens) * c.valueHeads);
            std::vector<float> betas(gates.size());
            for (std::size_t i = 0; i < gates.size(); ++i) {
                gates[i] = unit(random);
                betas[i] = unit(random);
            }
            const std::size_t stateSize = static_cast<std::size_t>(c.valueHeads) * c.valueDim * c.keyDim;
            const std::vector<float> start = randomVector(stateSize, random, 0.1f);
            // The reference, in double precision.
            std::vector<double> state(start.begin(), start.end());
            std::vector<double> expected(static_cast<std::size_t>(c.tokens) * c.valueHeads * c.valueDim);
            for (int t = 0; t < c.tokens; ++t) {
                for (int h = 0; h < c.valueHeads; ++h) {
                    const int kh = h / (c.valueHeads / c.keyHeads);
                    const float* q = qkv.data() + t * stride + kh * c.keyDim;
                    const float* k = qkv.data() + t * stride + keys + kh * c.keyDim;
                    const float* v = qkv.data() + t * stride + 2 * keys + h * c.valueDim;
                    const double g = gates[static_cast<std::size_t>(t) * c.valueHeads + h];
                    const double b = betas[static_cast<std::size_t>(t) * c.valueHeads + h];
                    for (int i = 0; i < c.valueDim; ++i) {
                        double* row =
                            state.data() + (static_cast<std::size_t>(h) * c.valueDim + i) * c.keyDim;
                        double remembered = 0.0;
                        for (int j = 0; j < c.keyDim; ++j) {
                            row[j] *= g;
                            remembered += row[j] * k[j];
                        }
                        const double delta = (v[i] - remembered) * b;
                        double y = 0.0;
                        for (int j = 0; j < c.keyDim; ++j) {
                            row[j] += k[j] * delta;
                            y += row[j] * q[j];
                        }
                        expected[(static_cast<std::size_t>(t) * c.valueHeads + h) * c.valueDim + i] = y;
                    }
                }
            }
            // All tokens at once, and the first two then the rest: the state carries over.
            for (const int split : {c.tokens, 2}) {
                std::vector<float> carried = start;
                std::vector<float> out(expected.size(), NAN);
                const auto run = [&](int first, int count) {
                    const GatedDeltaInput input{qkv.data() + first * stride,
                                                qkv.data() + first * stride + keys,
                                                qkv.data() + first * stride + 2 * keys,
                                                stride,
                                                gates.data() + first * c.valueHeads,
                                                betas.data() + first * c.valueHeads,
                                                count,
                                                c.keyHeads,
                                                c.valueHeads,
                                                c.keyDim,
                                                c.valueDim};
                    gatedDelta(input, carried.data(),
                               out.data() + static_cast<std::size_t>(first) * c.valueHeads * c.valueDim);
                };
                run(0, split);
                if (split < c.tokens) {
                    run(split, c.tokens - split);
                }
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_NEAR(out[i], expected[i], 1e-5) << "output " << i << ", first call of " << split;
                }
                for (std::size_t i = 0; i < stateSize; ++i) {
                    ASSERT_NEAR(carried[i], state[i], 1e-5) << "state " << i << ", first call of " << split;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GatedDelta, GatedDeltaPaths, testing::ValuesIn(pathsOf(Kernel::gatedDelta)),
                         pathTestName);

// --- the float32 product --------------------------------------------------------------------------

using FloatProductPaths = OnEachPath<Kernel::floatProduct>;

// Float32 paths sum in inner order from the bias: within float rounding of the exact sum and bitwise
// equal to avx2. avx512-bf16 rounds the activations of bfloat16 weights to bfloat16: each term within
// 2^-8 of itself (float32 weights take avx512 there).
TEST_P(FloatProductPaths, SumsFromItsBiasWithinItsPathsRounding) {
    struct Case {
        const char* name;
        int rows, features, inner;
        bool bfloat16;  // every weight one exactly (the panels hold them narrow)
        bool bias;
    };
    const Case cases[] = {
        {"one tile of six rows, one panel, bfloat16 weights", 6, 16, 40, true, true},
        {"bfloat16 weights over an odd inner dimension in two blocks, panels in pairs and one", 25, 40, 301,
         true, true},
        {"rows past the tasks' and tiles' ends, features past the last panel's", 101, 37, 64, true, true},
        {"an inner dimension in two blocks, float32 weights, a last panel past its first half", 13, 45, 300,
         false, true},
        {"no bias, one row", 1, 20, 513, false, false},
        {"no inner dimension: the bias alone", 7, 18, 0, true, true},
    };
    // One scratch through the table, as the vision tower keeps one: a product after a larger one finds
    // the rows of the earlier one's x there, in rows of another width.
    FloatProductScratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(41);
        std::vector<float> weight =
            randomVector(static_cast<std::size_t>(c.features) * c.inner, random, 0.1f);
        if (c.bfloat16) {
            for (float& value : weight) {
                value = static_cast<float>(fromBfloat16(bfloat16Bits(value)));
            }
        }
        const std::vector<float> bias = randomVector(static_cast<std::size_t>(c.features), random);
        const std::vector<float> x = randomVector(static_cast<std::size_t>(c.rows) * (c.inner + 3), random);
        const PackedFloatMatrix packed = packFloat(weight.data(), c.features, c.inner);
        EXPECT_EQ(packed.wide.empty(), c.bfloat16) << "which panels hold the weights";
        const bool roundsActivations = path() == Path::avx512Bf16 && c.bfloat16;
        const std::size_t outStride = static_cast<std::size_t>(c.features) + 5;
        const auto product = [&] {
            std::vector<float> out(static_cast<std::size_t>(c.rows) * outStride, NAN);
            multiplyPacked(x.data(), c.inner + 3, c.rows, packed, c.bias ? bias.data() : nullptr, out.data(),
                           outStride, scratch);
            return out;
        };
        const std::vector<float> out = product();
        for (int row = 0; row < c.rows; ++row) {
            for (int feature = 0; feature < c.features; ++feature) {
                double exact = c.bias ? bias[feature] : 0.0;
                double magnitude = std::abs(exact);
                for (int k = 0; k < c.inner; ++k) {
                    const double term =
                        static_cast<double>(x[static_cast<std::size_t>(row) * (c.inner + 3) + k]) *
                        weight[static_cast<std::size_t>(feature) * c.inner + k];
                    exact += term;
                    magnitude += std::abs(term);
                }
                const double tolerance = roundsActivations ? std::ldexp(1.0, -8) + 1e-6 : 1e-6;
                ASSERT_NEAR(out[row * outStride + feature], exact, tolerance * magnitude)
                    << "row " << row << " feature " << feature;
            }
            for (std::size_t column = c.features; column < outStride; ++column) {
                ASSERT_TRUE(std::isnan(out[row * outStride + column])) << "wrote past the features";
            }
        }
        if (comparesWithAvx2() && !roundsActivations) {
            const PinnedPath avx2(Kernel::floatProduct, Path::avx2);
            EXPECT_EQ(bitsOf(out), bitsOf(product())) << "the path's sums differ from avx2's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FloatProduct, FloatProductPaths, testing::ValuesIn(pathsOf(Kernel::floatProduct)),
                         pathTestName);

// --- attention -------------------------------------------------------------------------------------

using AttentionPaths = OnEachPath<Kernel::attention>;

TEST_P(AttentionPaths, EachQuerySeesItsKeysWithGroupedHeads) {
    struct Case {
        const char* name;
        int heads, keyHeads, queryLength, keyLength, headDim;
        bool causal;
        int capacity;  // tokens of room per key head in the cache (0: packed)
    };
    const Case cases[] = {
        {"causal: a whole prompt, two query heads per key head", 4, 2, 45, 45, 16, true, 0},
        {"causal: a later chunk after 20 cached keys", 3, 1, 37, 57, 8, true, 0},
        {"every key: six images' heads of 19 patches", 6, 6, 19, 19, 16, false, 0},
        {"every key: more keys than queries", 2, 1, 5, 40, 8, false, 0},
        {"causal: 50 queries after 33 cached keys, four heads a key head, in a cache with room", 8, 2, 50, 83,
         32, true, 96},
        {"every key: blocks of queries and keys that do not fill their tiles", 3, 3, 53, 53, 64, false, 0},
        {"one generated token, four heads a key head, 600 keys in blocks", 8, 2, 1, 600, 16, true, 700},
        {"three tokens after 300 cached keys", 2, 1, 3, 303, 8, true, 320},
        {"one token over keys of a width the AVX2 path does not take", 2, 2, 1, 260, 6, true, 0},
        {"causal: a prompt's heads of 256 values, 30 queries after 17 cached keys", 4, 2, 30, 47, 256, true,
         64},
        {"every key: 13 queries of heads of 48", 2, 2, 13, 29, 48, false, 0},
    };
    const float scale = 0.3f;
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::mt19937 random(13);
            const int room = c.capacity > 0 ? c.capacity : c.keyLength;
            const std::vector<float> queries =
                randomVector(static_cast<std::size_t>(c.heads) * c.queryLength * c.headDim, random);
            const std::vector<float> keys =
                randomVector(static_cast<std::size_t>(c.keyHeads) * room * c.headDim, random);
            const std::vector<float> values = randomVector(keys.size(), random);
            std::vector<float> out(queries.size(), NAN);
            AttentionInput input{queries.data(), keys.data(), values.data(), c.heads, c.keyHeads,
                                 c.queryLength,  c.keyLength, c.headDim,     scale,   c.causal};
            input.keyHeadStride = static_cast<std::size_t>(room) * c.headDim;
            ASSERT_TRUE(isSupported(input));
            attention(input, out.data());
            for (int head = 0; head < c.heads; ++head) {
                const int keyHead = head / (c.heads / c.keyHeads);
                for (int i = 0; i < c.queryLength; ++i) {
                    const int visible = c.causal ? c.keyLength - c.queryLength + i + 1 : c.keyLength;
                    const float* query =
                        &queries[(static_cast<std::size_t>(head) * c.queryLength + i) * c.headDim];
                    const float* keyRows = &keys[static_cast<std::size_t>(keyHead) * room * c.headDim];
                    const float* valueRows = &values[static_cast<std::size_t>(keyHead) * room * c.headDim];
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
                        ASSERT_NEAR(out[(static_cast<std::size_t>(head) * c.queryLength + i) * c.headDim + d],
                                    expected, 1e-5)
                            << "head " << head << " query " << i;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Attention, AttentionPaths, testing::ValuesIn(pathsOf(Kernel::attention)),
                         pathTestName);

// The vision tower's attention: on avx512-bf16 both products in bfloat16, within the tolerance
// PathCheck.h states (8e-3 of each output's magnitude, bfloat16AttentionMagnitudes); float32 within
// 1e-5 on its other paths. Shapes reach the tiles' edges: blocks of 24 queries in tiles of twelve, 32
// keys or dimensions a tile, an odd last pair of keys.
using VisionAttentionPaths = OnEachPath<Kernel::visionAttention>;

TEST_P(VisionAttentionPaths, EachPatchSeesEveryPatchOfItsImageWithinTheTolerance) {
    struct Case {
        const char* name;
        int heads, keyHeads, queryLength, keyLength, headDim;
        bool causal;
    };
    const Case cases[] = {
        {"the tower's heads of 64: blocks of 24, 24 and 5 queries, 53 keys", 3, 3, 53, 53, 64, false},
        {"heads of 48: a tile of 32 dimensions and one of 16, 37 keys", 2, 2, 37, 37, 48, false},
        {"heads of 16: one panel of dimensions, 13 keys in one panel", 4, 4, 13, 13, 16, false},
        {"twelve queries, a whole tile, over 70 keys", 2, 2, 12, 70, 32, false},
        {"a few queries", 2, 2, 3, 40, 16, false},
        {"causal, two query heads a key head", 4, 2, 30, 47, 32, true},
        {"heads of 8, which no tile takes", 2, 2, 9, 9, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(19);
        const std::vector<float> queries =
            randomVector(static_cast<std::size_t>(c.heads) * c.queryLength * c.headDim, random, 2.0f);
        const std::vector<float> keys =
            randomVector(static_cast<std::size_t>(c.keyHeads) * c.keyLength * c.headDim, random, 2.0f);
        const std::vector<float> values = randomVector(keys.size(), random);
        std::vector<float> out(queries.size(), NAN);
        AttentionInput input{queries.data(), keys.data(), values.data(), c.heads, c.keyHeads,
                             c.queryLength,  c.keyLength, c.headDim,     0.25f,   c.causal};
        input.keyHeadStride = static_cast<std::size_t>(c.keyLength) * c.headDim;
        input.kernel = Kernel::visionAttention;
        attention(input, out.data());
        const bool rounds = path() == Path::avx512Bf16 && c.headDim % 16 == 0 && c.queryLength > 4;
        const std::vector<double> magnitudes = bfloat16AttentionMagnitudes(input);
        double largest = 0.0;  // of the differences, as a fraction of their magnitude
        for (int head = 0; head < c.heads; ++head) {
            const int keyHead = head / (c.heads / c.keyHeads);
            const float* keyRows = &keys[static_cast<std::size_t>(keyHead) * c.keyLength * c.headDim];
            const float* valueRows = &values[static_cast<std::size_t>(keyHead) * c.keyLength * c.headDim];
            for (int i = 0; i < c.queryLength; ++i) {
                const int visible = c.causal ? c.keyLength - c.queryLength + i + 1 : c.keyLength;
                const std::size_t at = (static_cast<std::size_t>(head) * c.queryLength + i) * c.headDim;
                std::vector<double> scores(visible);
                for (int j = 0; j < visible; ++j) {
                    for (int d = 0; d < c.headDim; ++d) {
                        scores[j] += static_cast<double>(queries[at + d]) * keyRows[j * c.headDim + d] * 0.25;
                    }
                }
                const std::vector<double> weights = softmaxOf(scores);
                for (int d = 0; d < c.headDim; ++d) {
                    double expected = 0.0;
                    for (int j = 0; j < visible; ++j) {
                        expected += weights[j] * valueRows[j * c.headDim + d];
                    }
                    const double difference = std::abs(out[at + d] - expected);
                    ASSERT_LE(difference, rounds ? 8e-3 * magnitudes[at + d] : 1e-5)
                        << "head " << head << " query " << i << " dimension " << d;
                    largest = std::max(largest, difference / magnitudes[at + d]);
                }
            }
        }
        if (rounds) {
            EXPECT_GT(largest, 1e-6) << "results as float32's: the products were not rounded to bfloat16";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VisionAttention, VisionAttentionPaths,
                         testing::ValuesIn(pathsOf(Kernel::visionAttention)), pathTestName);

TEST(VisionAttention, TheLanguageModelsAttentionKeepsItsOwnPath) {
    if (!processorRuns(Path::avx512Bf16)) {
        GTEST_SKIP() << "this processor lacks the avx512-bf16 instructions: the vision attention's path "
                        "was not tested beside the language model's";
    }
    std::mt19937 random(23);
    const std::vector<float> queries = randomVector(static_cast<std::size_t>(2) * 40 * 64, random);
    const std::vector<float> keys = randomVector(queries.size(), random);
    const std::vector<float> values = randomVector(queries.size(), random);
    const AttentionInput input{queries.data(), keys.data(), values.data(), 2, 2, 40, 40, 64, 0.125f, true};
    const auto results = [&](Path visionPath) {
        const PinnedPath language(Kernel::attention, Path::avx512);
        const PinnedPath vision(Kernel::visionAttention, visionPath);
        std::vector<float> out(queries.size());
        attention(input, out.data());
        return bitsOf(out);
    };
    EXPECT_EQ(results(Path::avx512Bf16), results(Path::avx2));
}

TEST(Attention, RefusesImpossibleShapes) {
    struct Case {
        const char* name;
        int heads, keyHeads, queryLength, keyLength;
        float scale;
        bool causal;
    };
    const Case cases[] = {
        {"causal queries past the keys", 2, 1, 3, 2, 1.0f, true},
        {"query heads not grouped", 3, 2, 1, 1, 1.0f, false},
        {"no heads", 0, 1, 1, 1, 1.0f, false},
        {"no scale", 1, 1, 1, 1, 0.0f, false},
    };
    const float buffer[1] = {1.0f};
    for (const Case& c : cases) {
        EXPECT_FALSE(isSupported(
            {buffer, buffer, buffer, c.heads, c.keyHeads, c.queryLength, c.keyLength, 1, c.scale, c.causal}))
            << c.name;
    }
}

// --- activations -----------------------------------------------------------------------------------

TEST(Gelu, TanhAndExactFormsMatchTheirFormulasWithinFloatRoundingOnBothPaths) {
    std::vector<float> x;
    for (int i = -4000; i <= 4000; ++i) {
        x.push_back(static_cast<float>(i) * 0.003f);  // −12 … 12, where tanh and erf saturate both ways
    }
    x.push_back(-100.0f);
    x.push_back(100.0f);
    for (const InstructionSet path : kPaths) {
        SCOPED_TRACE(nameOf(path));
        const PinnedInstructionSet pinned(path);
        std::vector<float> tanhForm(x.size(), NAN);
        geluTanh(x.data(), x.size(), tanhForm.data());
        std::vector<float> exactForm = x;
        geluExact(exactForm.data(), exactForm.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            const double tanhExpected =
                0.5 * v * (1.0 + std::tanh(0.7978845608028654 * (v + 0.044715 * v * v * v)));
            ASSERT_NEAR(tanhForm[i], tanhExpected, 4e-7 * std::max(1.0, std::abs(v))) << "x = " << v;
            const double exactExpected = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
            ASSERT_NEAR(exactForm[i], exactExpected, 4e-7 * std::max(1.0, std::abs(v))) << "x = " << v;
        }
    }
}

TEST(LogSumExp, MatchesTheSumOfExponentialsWithoutOverflowOnBothPaths) {
    std::mt19937 random(43);
    std::vector<float> logits = randomVector(248320, random, 4.0f);  // a vocabulary's logits
    logits[1234] = 95.0f;                                            // e^95 overflows float32 unshifted
    logits[77] = -INFINITY;                                          // a token a processor ruled out
    double largest = -INFINITY;
    for (const float value : logits) {
        largest = std::max(largest, static_cast<double>(value));
    }
    double total = 0.0;
    for (const float value : logits) {
        total += std::exp(static_cast<double>(value) - largest);
    }
    const double expected = largest + std::log(total);
    for (const InstructionSet path : kPaths) {
        SCOPED_TRACE(nameOf(path));
        const PinnedInstructionSet pinned(path);
        EXPECT_NEAR(logSumExp(logits.data(), logits.size()), expected, 1e-5 * std::abs(expected));
        EXPECT_FLOAT_EQ(logSumExp(logits.data() + 5, 1), logits[5]) << "one value is its own log-sum-exp";
        const std::vector<float> ruledOut(3, -INFINITY);
        EXPECT_EQ(logSumExp(ruledOut.data(), ruledOut.size()), -INFINITY);
    }
}

// --- the language model ----------------------------------------------------------------------------

struct RandomTextModel {
    std::vector<RandomQuantized> sources;  // kept alive: pack() copies them, the test reads none
    TextModel model;
    std::mt19937 random{17};

    PackedMatrix matrix(int features, int inner) {
        sources.emplace_back(features, inner, 32, random);
        return pack(sources.back().matrix);
    }
    std::vector<float> around(int count, float centre) {
        std::vector<float> values = randomVector(static_cast<std::size_t>(count), random, 0.1f);
        for (float& value : values) {
            value += centre;
        }
        return values;
    }
    // The down projection's activations in two parts, as the bridge rounds them.
    FeedForwardWeights feedForward(int hidden, int inner) {
        FeedForwardWeights weights{matrix(inner, hidden), matrix(inner, hidden), matrix(hidden, inner)};
        weights.down.parts = 2;
        return weights;
    }

    // hidden 64: a linear-attention layer (2 key heads, 4 value heads of 16), an attention layer
    // (4 heads of 32 over 2 key heads), another linear-attention layer.
    RandomTextModel() {
        const int hidden = 64;
        model.hidden = hidden;
        model.eps = 1e-6f;
        model.finalNorm = around(hidden, 1.0f);
        for (int index = 0; index < 3; ++index) {
            if (index == 1) {
                AttentionWeights w;
                w.heads = 4;
                w.keyHeads = 2;
                w.headDim = 32;
                w.inputNorm = around(hidden, 1.0f);
                w.postNorm = around(hidden, 1.0f);
                w.q = matrix(w.heads * 2 * w.headDim, hidden);
                w.k = matrix(w.keyHeads * w.headDim, hidden);
                w.v = matrix(w.keyHeads * w.headDim, hidden);
                w.o = matrix(hidden, w.heads * w.headDim);
                w.o.parts = 2;
                w.qNorm = around(w.headDim, 1.0f);
                w.kNorm = around(w.headDim, 1.0f);
                w.feedForward = feedForward(hidden, 96);
                model.layers.emplace_back(std::move(w));
                continue;
            }
            LinearAttentionWeights w;
            w.keyHeads = 2;
            w.valueHeads = 4;
            w.keyDim = 16;
            w.valueDim = 16;
            const int channels = 2 * w.keyHeads * w.keyDim + w.valueHeads * w.valueDim;
            w.inputNorm = around(hidden, 1.0f);
            w.postNorm = around(hidden, 1.0f);
            w.qkv = matrix(channels, hidden);
            w.z = matrix(w.valueHeads * w.valueDim, hidden);
            w.b = matrix(w.valueHeads, hidden);
            w.a = matrix(w.valueHeads, hidden);
            w.out = matrix(hidden, w.valueHeads * w.valueDim);
            w.b.parts = 2;
            w.a.parts = 2;
            w.out.parts = 2;
            w.convKernel = 4;
            w.conv = around(channels * w.convKernel, 0.0f);
            w.aLog = around(w.valueHeads, -1.0f);
            w.dtBias = around(w.valueHeads, 0.5f);
            w.headNorm = around(w.valueDim, 1.0f);
            w.feedForward = feedForward(hidden, 96);
            model.layers.emplace_back(std::move(w));
        }
    }
};

class TextModelPrompts : public testing::TestWithParam<int> {};

// A prompt of 11 tokens, and one of 530, which the model takes in chunks of 512 itself.
TEST_P(TextModelPrompts, APromptInChunksAndTokenByTokenGivesWhatOneCallGives) {
    RandomTextModel random;
    const TextModel& model = random.model;
    ASSERT_TRUE(isComplete(model));
    const int tokens = GetParam();
    const int rotary = 8;
    std::mt19937 values(23);
    const std::vector<float> x = randomVector(static_cast<std::size_t>(tokens) * model.hidden, values);
    std::vector<float> cos(static_cast<std::size_t>(tokens) * rotary);
    std::vector<float> sin(cos.size());
    for (int t = 0; t < tokens; ++t) {
        for (int i = 0; i < rotary; ++i) {
            const double angle = t * std::pow(100.0, -static_cast<double>(i % (rotary / 2)) / (rotary / 2));
            cos[static_cast<std::size_t>(t) * rotary + i] = static_cast<float>(std::cos(angle));
            sin[static_cast<std::size_t>(t) * rotary + i] = static_cast<float>(std::sin(angle));
        }
    }
    const auto run = [&](const std::vector<int>& calls) {
        TextState state(model);
        std::vector<float> out(x.size(), NAN);
        int first = 0;
        for (const int count : calls) {
            const std::size_t at = static_cast<std::size_t>(first) * model.hidden;
            forward(model, state, x.data() + at, count, cos.data() + first * rotary,
                    sin.data() + first * rotary, rotary, out.data() + at);
            first += count;
        }
        EXPECT_EQ(state.tokens(), tokens);
        return out;
    };
    const std::vector<float> whole = run({tokens});
    double largest = 0.0;
    for (const float value : whole) {
        ASSERT_TRUE(std::isfinite(value));
        largest = std::max(largest, static_cast<double>(std::abs(value)));
    }
    ASSERT_GT(largest, 0.1);
    for (const auto& calls : {std::vector<int>{6, tokens - 6}, std::vector<int>{tokens - 4, 1, 1, 1, 1}}) {
        SCOPED_TRACE("calls of " + std::to_string(calls.front()) + " then " +
                     std::to_string(calls.size() - 1) + " more");
        const std::vector<float> parts = run(calls);
        for (std::size_t i = 0; i < whole.size(); ++i) {
            ASSERT_NEAR(parts[i], whole[i], 1e-4 * largest) << "token " << i / model.hidden;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TextModel, TextModelPrompts, testing::Values(11, 530));

TEST(TextModel, IsCompleteOnlyWhenEveryLayersSizesFit) {
    {
        RandomTextModel random;
        std::get<LinearAttentionWeights>(random.model.layers[0]).aLog.pop_back();
        EXPECT_FALSE(isComplete(random.model)) << "a gate parameter missing";
    }
    {
        RandomTextModel random;
        auto& attention = std::get<AttentionWeights>(random.model.layers[1]);
        attention.o = random.matrix(random.model.hidden, attention.heads * attention.headDim + 32);
        EXPECT_FALSE(isComplete(random.model)) << "an output projection of the wrong width";
    }
    {
        RandomTextModel random;
        random.model.finalNorm.clear();
        EXPECT_FALSE(isComplete(random.model)) << "no final norm";
    }
    RandomTextModel random;
    EXPECT_TRUE(takesRotary(random.model, 32));
    EXPECT_FALSE(takesRotary(random.model, 34)) << "more rotary values than a head has";
    EXPECT_FALSE(takesRotary(random.model, 7)) << "an odd count";
}

// --- the vision tower ------------------------------------------------------------------------------

struct RandomVisionTower {
    static constexpr int kPatchValues = 12;
    std::vector<std::vector<float>> arrays;
    VisionTower tower;
    std::mt19937 random{29};

    const float* array(std::size_t count, float centre, float spread) {
        arrays.push_back(randomVector(count, random, spread));
        for (float& value : arrays.back()) {
            value += centre;
        }
        return arrays.back().data();
    }
    DenseWeights dense(int in, int out) {
        return bridge_kernels::dense(
            {array(static_cast<std::size_t>(in) * out, 0.0f, 1.0f / std::sqrt(static_cast<float>(in))),
             nullptr},
            array(static_cast<std::size_t>(out), 0.0f, 0.1f), in, out);
    }
    NormWeights norm(int width) { return {array(width, 1.0f, 0.1f), array(width, 0.0f, 0.1f)}; }

    RandomVisionTower() {
        arrays.reserve(64);  // pointers into them are handed out
        const int hidden = 16;
        tower.hidden = hidden;
        tower.heads = 2;
        tower.eps = 1e-6f;
        tower.mergeSize = 4;
        tower.patchEmbedding = dense(kPatchValues, hidden);
        for (int block = 0; block < 2; ++block) {
            tower.blocks.push_back({norm(hidden), dense(hidden, 3 * hidden), dense(hidden, hidden),
                                    norm(hidden), dense(hidden, 32), dense(32, hidden)});
        }
        tower.mergerNorm = norm(hidden);
        tower.mergerFc1 = dense(hidden * 4, 24);
        tower.mergerFc2 = dense(24, 12);
    }
};

TEST(VisionTower, EachImageAttendsOnlyToItsOwnPatches) {
    RandomVisionTower random;
    const VisionTower& tower = random.tower;
    ASSERT_TRUE(isComplete(tower));
    const std::vector<std::vector<int>> countLists = {
        {8, 12, 8},        // images 0 and 2 of one size, not side by side
        {2400, 1800, 12},  // more patches than the tower takes at once: images in two groups
    };
    for (const std::vector<int>& counts : countLists) {
        SCOPED_TRACE("first image of " + std::to_string(counts.front()) + " patches");
        int patches = 0;
        for (const int count : counts) {
            patches += count;
        }
        const int width = tower.hidden / tower.heads;
        std::mt19937 values(31);
        const int patchValues = RandomVisionTower::kPatchValues;
        const std::vector<float> x = randomVector(static_cast<std::size_t>(patches) * patchValues, values);
        const std::vector<float> positions =
            randomVector(static_cast<std::size_t>(patches) * tower.hidden, values, 0.1f);
        std::vector<float> cos(static_cast<std::size_t>(patches) * width);
        std::vector<float> sin(cos.size());
        for (std::size_t i = 0; i < cos.size(); ++i) {
            cos[i] = static_cast<float>(std::cos(0.1 * static_cast<double>(i)));
            sin[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
        }
        std::vector<float> together(static_cast<std::size_t>(patches / 4) * 12, NAN);
        forward(tower, x.data(), positions.data(), patches, cos.data(), sin.data(), counts.data(),
                static_cast<int>(counts.size()), together.data());
        int first = 0;
        for (std::size_t image = 0; image < counts.size(); ++image) {
            SCOPED_TRACE("image " + std::to_string(image));
            std::vector<float> out(static_cast<std::size_t>(counts[image] / 4) * 12, NAN);
            forward(tower, x.data() + static_cast<std::size_t>(first) * patchValues,
                    positions.data() + static_cast<std::size_t>(first) * tower.hidden, counts[image],
                    cos.data() + first * width, sin.data() + first * width, &counts[image], 1, out.data());
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_TRUE(std::isfinite(out[i]));
                ASSERT_NEAR(together[static_cast<std::size_t>(first / 4) * 12 + i], out[i], 1e-5)
                    << "value " << i;
            }
            first += counts[image];
        }
    }
}

TEST(VisionTower, IsCompleteOnlyWhenItsSizesFit) {
    {
        RandomVisionTower random;
        random.tower.blocks[1].fc2.in = 31;
        EXPECT_FALSE(isComplete(random.tower)) << "a feed-forward layer of the wrong width";
    }
    {
        RandomVisionTower random;
        random.tower.heads = 3;
        EXPECT_FALSE(isComplete(random.tower)) << "heads that do not divide the width";
    }
    {
        RandomVisionTower random;
        random.tower.mergerNorm.shift = nullptr;
        EXPECT_FALSE(isComplete(random.tower)) << "a norm without its shift";
    }
    {
        RandomVisionTower random;
        random.tower.patchEmbedding = random.dense(RandomVisionTower::kPatchValues, 8);
        EXPECT_FALSE(isComplete(random.tower)) << "a patch embedding of another width";
    }
    EXPECT_TRUE(isComplete(RandomVisionTower().tower));
}

}  // namespace
}  // namespace orvalen::bridge_kernels

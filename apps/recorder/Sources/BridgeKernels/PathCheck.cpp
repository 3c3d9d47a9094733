#include "PathCheck.h"

#include <BridgeKernels/Attention.h>
#include <BridgeKernels/FloatProduct.h>
#include <BridgeKernels/GatedDelta.h>
#include <BridgeKernels/Int8Product.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

namespace orvalen::bridge_kernels {

namespace {

constexpr double kExactTolerance = 1e-6;  // float32 rounding: the paths that compute what avx2 computes
// Activations rounded to bfloat16 (8 significant bits, to nearest) move each term by at most 2^-8 of
// itself; the float32 sums add far less.
constexpr double kBfloat16Tolerance = 4e-3;
// Float32 sums in another order and exp from its polynomial.
constexpr double kFloat32AttentionTolerance = 1e-5;
// Both factors of every term rounded to bfloat16: 2^-7 (7.8e-3) of each term at most, the scores'
// share carried through the softmax (bfloat16AttentionMagnitudes).
constexpr double kBfloat16AttentionTolerance = 8e-3;

// The largest |actual − expected| / magnitude over a check's results.
double largestDeviation(const std::vector<float>& actual, const std::vector<float>& expected,
                        const std::vector<double>& magnitudes) {
    double largest = 0.0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double difference = std::abs(static_cast<double>(actual[i]) - expected[i]);
        if (difference == 0.0) {
            continue;
        }
        // A result whose terms are all zero must come out zero: any difference is infinitely large.
        largest = std::max(largest, magnitudes[i] > 0.0 ? difference / magnitudes[i] : INFINITY);
        if (std::isnan(actual[i]) != std::isnan(expected[i])) {
            largest = INFINITY;
        }
    }
    return largest;
}

std::vector<float> normalValues(std::size_t count, std::mt19937& random, float spread) {
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (float& value : values) {
        value = normal(random);
    }
    return values;
}

std::uint16_t bfloat16Bits(float value) {
    return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16);
}

double fromBfloat16(std::uint16_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

// --- int8 products ---------------------------------------------------------------------------------

// 40 features: two whole blocks of sixteen and one of eight, so that both halves, a masked store and
// a padded block are met; 11 rows in one part (tiles of eight and three, or four, four and three),
// 5 in two; groups of 64 weights and 32 activations.
constexpr int kCheckFeatures = 40;
constexpr int kCheckInner = 256;
constexpr int kCheckGroup = 64;

struct Int8Case {
    int rows;
    int parts;
};
constexpr Int8Case kInt8Cases[] = {{11, 1}, {5, 2}, {1, 1}};

std::vector<float> int8Results(const PackedMatrix& packed, const std::vector<float>& x, int rows, Path path) {
    const PinnedPath pinned(Kernel::int8Product, path);
    QuantizedRows rounded;
    quantizeRows(x.data(), kCheckInner, rows, kCheckInner, packed.parts, rounded);
    std::vector<float> out(static_cast<std::size_t>(rows) * kCheckFeatures);
    multiplyInt8(rounded, packed, out.data(), kCheckFeatures);
    return out;
}

double int8Deviation(Path path) {
    std::mt19937 random(17);
    std::uniform_int_distribution<std::uint32_t> words;
    std::vector<std::uint32_t> packedWords(static_cast<std::size_t>(kCheckFeatures) * kCheckInner / 8);
    for (std::uint32_t& word : packedWords) {
        word = words(random);
    }
    const std::size_t groups = static_cast<std::size_t>(kCheckFeatures) * kCheckInner / kCheckGroup;
    std::vector<std::uint16_t> scales(groups);
    std::vector<std::uint16_t> biases(groups);
    std::normal_distribution<float> normal(0.0f, 0.02f);
    for (std::size_t group = 0; group < groups; ++group) {
        scales[group] = bfloat16Bits(std::abs(normal(random)) / 7.0f);
        biases[group] = bfloat16Bits(normal(random));
    }
    const QuantizedMatrix matrix{packedWords.data(), scales.data(), biases.data(),
                                 kCheckFeatures,     kCheckInner,   kCheckGroup};
    double largest = 0.0;
    for (const Int8Case& c : kInt8Cases) {
        const PackedMatrix packed = pack(matrix, c.parts);
        const std::vector<float> x =
            normalValues(static_cast<std::size_t>(c.rows) * kCheckInner, random, 1.0f);
        std::vector<double> magnitudes(static_cast<std::size_t>(c.rows) * kCheckFeatures, 0.0);
        for (int row = 0; row < c.rows; ++row) {
            for (int feature = 0; feature < kCheckFeatures; ++feature) {
                double magnitude = 0.0;
                for (int k = 0; k < kCheckInner; ++k) {
                    const std::size_t at = static_cast<std::size_t>(feature) * kCheckInner + k;
                    const int q = static_cast<int>((packedWords[at / 8] >> (4 * (at % 8))) & 0xfU);
                    const double weight =
                        fromBfloat16(scales[at / kCheckGroup]) * q + fromBfloat16(biases[at / kCheckGroup]);
                    magnitude += std::abs(x[static_cast<std::size_t>(row) * kCheckInner + k] * weight);
                }
                magnitudes[static_cast<std::size_t>(row) * kCheckFeatures + feature] = magnitude;
            }
        }
        largest = std::max(largest, largestDeviation(int8Results(packed, x, c.rows, path),
                                                     int8Results(packed, x, c.rows, Path::avx2), magnitudes));
    }
    return largest;
}

// --- vision products -------------------------------------------------------------------------------

// 25 rows: tiles of twelve, twelve and one (or four of six and one); 40 features: a pair of panels and
// a half-filled one; inner 301: two depth blocks, the second ending in an odd index. Weights exact in
// bfloat16 (narrow panels, as the tower's) and not (wide).
constexpr int kFloatRows = 25;
constexpr int kFloatFeatures = 40;
constexpr int kFloatInner = 301;

std::vector<float> floatResults(const PackedFloatMatrix& packed, const std::vector<float>& x,
                                const std::vector<float>& bias, Path path) {
    const PinnedPath pinned(Kernel::floatProduct, path);
    std::vector<float> out(static_cast<std::size_t>(kFloatRows) * kFloatFeatures);
    multiplyPacked(x.data(), kFloatInner, kFloatRows, packed, bias.data(), out.data(), kFloatFeatures);
    return out;
}

double floatDeviation(Path path) {
    std::mt19937 random(23);
    double largest = 0.0;
    for (const bool narrow : {true, false}) {
        std::vector<float> weight =
            normalValues(static_cast<std::size_t>(kFloatFeatures) * kFloatInner, random, 0.05f);
        if (narrow) {
            for (float& value : weight) {
                value = static_cast<float>(fromBfloat16(bfloat16Bits(value)));
            }
        }
        const std::vector<float> bias = normalValues(kFloatFeatures, random, 0.1f);
        const std::vector<float> x =
            normalValues(static_cast<std::size_t>(kFloatRows) * kFloatInner, random, 1.0f);
        std::vector<double> magnitudes(static_cast<std::size_t>(kFloatRows) * kFloatFeatures);
        for (int row = 0; row < kFloatRows; ++row) {
            for (int feature = 0; feature < kFloatFeatures; ++feature) {
                double magnitude = std::abs(bias[feature]);
                for (int k = 0; k < kFloatInner; ++k) {
                    magnitude +=
                        std::abs(static_cast<double>(x[static_cast<std::size_t>(row) * kFloatInner + k]) *
                                 weight[static_cast<std::size_t>(feature) * kFloatInner + k]);
                }
                magnitudes[static_cast<std::size_t>(row) * kFloatFeatures + feature] = magnitude;
            }
        }
        const PackedFloatMatrix packed = packFloat(weight.data(), kFloatFeatures, kFloatInner);
        largest = std::max(largest, largestDeviation(floatResults(packed, x, bias, path),
                                                     floatResults(packed, x, bias, Path::avx2), magnitudes));
    }
    return largest;
}

// --- attention -------------------------------------------------------------------------------------

struct AttentionCase {
    int heads, keyHeads, queryLength, keyLength, headDim;
    bool causal;
    int capacity;  // keys of room per key head (0: packed)
};
constexpr AttentionCase kAttentionCases[] = {
    {3, 3, 53, 53, 64, false, 0},   // the vision tower's: blocks and tiles of queries and keys not filled
    {8, 2, 50, 83, 32, true, 96},   // a prompt's later chunk after 33 cached keys, four heads a key head
    {2, 1, 1, 600, 16, true, 700},  // a generated token
};
constexpr AttentionCase kVisionAttentionCases[] = {
    {3, 3, 53, 53, 64, false, 0},  // the tower's heads: 24, 24 and 5 queries, 53 keys (an odd pair last)
    {2, 2, 37, 37, 48, false, 0},  // a tile of 32 dimensions and one of 16
    {2, 2, 3, 40, 16, false, 0},   // a few queries
};

double attentionDeviation(Kernel kernel, Path path) {
    std::mt19937 random(29);
    double largest = 0.0;
    const std::span<const AttentionCase> cases = kernel == Kernel::visionAttention
                                                     ? std::span<const AttentionCase>(kVisionAttentionCases)
                                                     : std::span<const AttentionCase>(kAttentionCases);
    for (const AttentionCase& c : cases) {
        const int room = c.capacity > 0 ? c.capacity : c.keyLength;
        const std::vector<float> queries =
            normalValues(static_cast<std::size_t>(c.heads) * c.queryLength * c.headDim, random, 1.0f);
        const std::vector<float> keys =
            normalValues(static_cast<std::size_t>(c.keyHeads) * room * c.headDim, random, 1.0f);
        const std::vector<float> values = normalValues(keys.size(), random, 1.0f);
        AttentionInput input{queries.data(), keys.data(), values.data(), c.heads, c.keyHeads,
                             c.queryLength,  c.keyLength, c.headDim,     0.3f,    c.causal};
        input.keyHeadStride = static_cast<std::size_t>(room) * c.headDim;
        input.kernel = kernel;
        const auto results = [&](Path on) {
            const PinnedPath pinned(kernel, on);
            std::vector<float> out(queries.size());
            attention(input, out.data());
            return out;
        };
        std::vector<double> magnitudes;
        if (path == Path::avx512Bf16) {
            magnitudes = bfloat16AttentionMagnitudes(input);
        } else {
            // An output is an average of values: its magnitude is the largest of them.
            double magnitude = 0.0;
            for (const float value : values) {
                magnitude = std::max(magnitude, static_cast<double>(std::abs(value)));
            }
            magnitudes.assign(queries.size(), magnitude);
        }
        largest = std::max(largest, largestDeviation(results(path), results(Path::avx2), magnitudes));
    }
    return largest;
}

// --- the gated delta rule --------------------------------------------------------------------------

// 9 tokens of two key heads and four value heads of 32 (blocks of eight rows and a last row of its
// own): the outputs and the state carried out, against the largest of avx2's.
double gatedDeltaDeviation(Path path) {
    constexpr int kTokens = 9, kKeyHeads = 2, kValueHeads = 4, kKeyDim = 32, kValueDim = 33;
    std::mt19937 random(31);
    const int keys = kKeyHeads * kKeyDim;
    const std::size_t stride = static_cast<std::size_t>(2 * keys + kValueHeads * kValueDim);
    const std::vector<float> qkv = normalValues(stride * kTokens, random, 0.3f);
    std::uniform_real_distribution<float> unit(0.2f, 1.0f);
    std::vector<float> gates(static_cast<std::size_t>(kTokens) * kValueHeads);
    std::vector<float> betas(gates.size());
    for (std::size_t i = 0; i < gates.size(); ++i) {
        gates[i] = unit(random);
        betas[i] = unit(random);
    }
    const std::vector<float> start =
        normalValues(static_cast<std::size_t>(kValueHeads) * kValueDim * kKeyDim, random, 0.1f);
    const GatedDeltaInput input{
        qkv.data(), qkv.data() + keys, qkv.data() + 2 * keys, stride,  gates.data(), betas.data(),
        kTokens,    kKeyHeads,         kValueHeads,           kKeyDim, kValueDim};
    const auto results = [&](Path on) {
        const PinnedPath pinned(Kernel::gatedDelta, on);
        std::vector<float> state = start;
        std::vector<float> out(static_cast<std::size_t>(kTokens) * kValueHeads * kValueDim);
        gatedDelta(input, state.data(), out.data());
        out.insert(out.end(), state.begin(), state.end());
        return out;
    };
    const std::vector<float> expected = results(Path::avx2);
    double magnitude = 0.0;
    for (const float value : expected) {
        magnitude = std::max(magnitude, static_cast<double>(std::abs(value)));
    }
    return largestDeviation(results(path), expected, std::vector<double>(expected.size(), magnitude));
}

double toleranceOf(Kernel kernel, Path path) {
    switch (kernel) {
        case Kernel::int8Product:
            return kExactTolerance;
        case Kernel::floatProduct:
            return path == Path::avx512Bf16 ? kBfloat16Tolerance : kExactTolerance;
        case Kernel::visionAttention:
            return path == Path::avx512Bf16 ? kBfloat16AttentionTolerance : kFloat32AttentionTolerance;
        case Kernel::attention:
        case Kernel::gatedDelta:
            return kFloat32AttentionTolerance;
    }
    return 0.0;
}

bool isWide(Path path) {
    return path != Path::avx2 && path != Path::portable;
}

std::string formatted(double value) {
    if (value == 0.0) {
        return "0";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", value);
    return text;
}

}  // namespace

std::vector<double> bfloat16AttentionMagnitudes(const AttentionInput& input) {
    const std::size_t width = static_cast<std::size_t>(input.headDim);
    const int perKeyHead = input.heads / input.keyHeads;
    const int offset = input.causal ? input.keyLength - input.queryLength : 0;
    std::vector<double> magnitudes(static_cast<std::size_t>(input.heads) * input.queryLength * width);
    for (int head = 0; head < input.heads; ++head) {
        const float* keys = input.keys + static_cast<std::size_t>(head / perKeyHead) * input.keyHeadStride;
        const float* values =
            input.values + static_cast<std::size_t>(head / perKeyHead) * input.keyHeadStride;
        for (int i = 0; i < input.queryLength; ++i) {
            const std::size_t at = (static_cast<std::size_t>(head) * input.queryLength + i) * width;
            const float* query = input.queries + at;
            const int visible = input.causal ? offset + i + 1 : input.keyLength;
            std::vector<double> scores(visible);
            double spread = 0.0;  // max_j A_j
            for (int j = 0; j < visible; ++j) {
                double absolute = 0.0;
                for (std::size_t c = 0; c < width; ++c) {
                    const double term = static_cast<double>(query[c]) * keys[j * width + c] * input.scale;
                    scores[j] += term;
                    absolute += std::abs(term);
                }
                spread = std::max(spread, absolute);
            }
            const double largest = *std::max_element(scores.begin(), scores.end());
            double total = 0.0;
            for (double& score : scores) {
                score = std::exp(score - largest);
                total += score;
            }
            for (std::size_t c = 0; c < width; ++c) {
                double weighted = 0.0;
                for (int j = 0; j < visible; ++j) {
                    weighted += scores[j] / total * std::abs(values[j * width + c]);
                }
                magnitudes[at + c] = (1.0 + 2.0 * spread) * weighted;
            }
        }
    }
    return magnitudes;
}

Deviation deviationFromAvx2(Kernel kernel, Path path) {
    Deviation deviation;
    deviation.allowed = toleranceOf(kernel, path);
    switch (kernel) {
        case Kernel::int8Product:
            deviation.largest = int8Deviation(path);
            break;
        case Kernel::floatProduct:
            deviation.largest = floatDeviation(path);
            break;
        case Kernel::attention:
        case Kernel::visionAttention:
            deviation.largest = attentionDeviation(kernel, path);
            break;
        case Kernel::gatedDelta:
            deviation.largest = gatedDeltaDeviation(path);
            break;
    }
    return deviation;
}

std::vector<PathChoice> choosePaths(std::span<const Path> allowed, double toleranceScale) {
    std::vector<PathChoice> choices;
    for (const Kernel kernel : kKernels) {
        PathChoice choice{kernel, Path::portable, {}, {}};
        for (const Path path : pathsOf(kernel)) {
            const bool permitted = path == Path::portable || allowed.empty() ||
                                   std::find(allowed.begin(), allowed.end(), path) != allowed.end();
            if (!permitted || !processorRuns(path)) {
                continue;
            }
            if (!isWide(path)) {
                choice.path = path;
                break;
            }
            Deviation deviation = deviationFromAvx2(kernel, path);
            deviation.allowed *= toleranceScale;
            if (deviation.largest <= deviation.allowed) {
                choice.path = path;
                choice.deviation = deviation;
                break;
            }
            choice.refused.push_back(
                std::string(nameOf(path)) + " refused: deviation " + formatted(deviation.largest) +
                " from avx2 on small products, beyond the allowed " + formatted(deviation.allowed));
        }
        setPath(kernel, choice.path);
        choices.push_back(std::move(choice));
    }
    return choices;
}

std::string describe(const PathChoice& choice) {
    std::string line = std::string(nameOf(choice.kernel)) + ": " + nameOf(choice.path);
    std::vector<std::string> notes;
    if (isWide(choice.path)) {
        notes.push_back("checked against avx2 on small products: deviation " +
                        formatted(choice.deviation.largest) + ", allowed " +
                        formatted(choice.deviation.allowed));
    }
    notes.insert(notes.end(), choice.refused.begin(), choice.refused.end());
    for (std::size_t index = 0; index < notes.size(); ++index) {
        line += (index == 0 ? " (" : "; ") + notes[index];
    }
    return notes.empty() ? line : line + ")";
}

}  // namespace orvalen::bridge_kernels

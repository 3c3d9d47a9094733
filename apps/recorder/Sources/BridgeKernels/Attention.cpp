#include "Attention.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/MatrixProduct.h>
#include <Kernels/ScratchMemory.h>
#include <Kernels/Softmax.h>
#include <Kernels/ThreadCount.h>

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvalen::bridge_kernels {

namespace {

using gliner2::kernels::Activation;
using gliner2::kernels::Threading;
using gliner2::kernels::WeightRows;

constexpr int kBlockQueries = 32;
constexpr int kFewQueries = 4;  // up to this many queries take attendFewQueries()

std::size_t keyHeadStride(const AttentionInput& input) {
    return input.keyHeadStride != 0 ? input.keyHeadStride
                                     : static_cast<std::size_t>(input.keyLength) * static_cast<std::size_t>(input.headDim);
}

// target += weight · value over `width` floats.
__attribute__((target("avx2,fma"))) void addScaledAvx2(float* target, const float* value, float weight, std::size_t width) {
    const __m256 weights = _mm256_set1_ps(weight);
    std::size_t c = 0;
    for (; c + 8 <= width; c += 8) {
        _mm256_storeu_ps(target + c, _mm256_fmadd_ps(weights, _mm256_loadu_ps(value + c), _mm256_loadu_ps(target + c)));
    }
    for (; c < width; ++c) {
        target[c] += weight * value[c];
    }
}

void addScaledPortable(float* target, const float* value, float weight, std::size_t width) {
    for (std::size_t c = 0; c < width; ++c) {
        target[c] += weight * value[c];
    }
}

// Each query of each head on its own: scores against the keys it sees, softmax, then the sum of the
// values weighted by it, reading keys and values where they lie.
void attendFewQueries(const AttentionInput& input, float* out) {
    const bool avx2 = gliner2::kernels::instructionSet() == gliner2::kernels::InstructionSet::avx2;
    const std::size_t width = static_cast<std::size_t>(input.headDim);
    const std::size_t stride = keyHeadStride(input);
    const int perKeyHead = input.heads / input.keyHeads;
    const int offset = input.causal ? input.keyLength - input.queryLength : 0;
    gliner2::kernels::parallelFor(input.heads * input.queryLength, [&](int task) {
        const int head = task / input.queryLength;
        const int query = task % input.queryLength;
        const int visible = input.causal ? offset + query + 1 : input.keyLength;
        const float* q = input.queries + (static_cast<std::size_t>(head) * input.queryLength + query) * width;
        const float* keys = input.keys + static_cast<std::size_t>(head / perKeyHead) * stride;
        const float* values = input.values + static_cast<std::size_t>(head / perKeyHead) * stride;
        float* scores = gliner2::kernels::scratch(gliner2::kernels::ScratchSlot::attentionScores,
                                                  static_cast<std::size_t>(visible));
        const WeightRows keyRows{keys, width, visible};
        gliner2::kernels::multiplyTransposed(q, width, 1, input.headDim, {&keyRows, 1}, Activation::none, scores,
                                             static_cast<std::size_t>(visible), Threading::callingThread);
        for (int j = 0; j < visible; ++j) {
            scores[j] *= input.scale;
        }
        gliner2::kernels::softmaxInPlace(scores, visible, avx2);
        float* target = out + (static_cast<std::size_t>(head) * input.queryLength + query) * width;
        std::fill(target, target + width, 0.0f);
        for (int j = 0; j < visible; ++j) {
            const float* value = values + static_cast<std::size_t>(j) * width;
            if (avx2) {
                addScaledAvx2(target, value, scores[j], width);
            } else {
                addScaledPortable(target, value, scores[j], width);
            }
        }
    });
}

}  // namespace

bool isSupported(const AttentionInput& input) {
    return input.heads > 0 && input.keyHeads > 0 && input.heads % input.keyHeads == 0 && input.queryLength >= 0 &&
           input.keyLength >= (input.causal ? input.queryLength : 1) && input.headDim > 0 && input.scale > 0.0f;
}

void attention(const AttentionInput& input, float* out) {
    if (!isSupported(input) || input.queryLength == 0) {
        return;
    }
    if (input.queryLength <= kFewQueries) {
        return attendFewQueries(input, out);
    }
    const std::size_t stride = keyHeadStride(input);
    const bool avx2 = gliner2::kernels::instructionSet() == gliner2::kernels::InstructionSet::avx2;
    const std::size_t keyLength = static_cast<std::size_t>(input.keyLength);
    const std::size_t width = static_cast<std::size_t>(input.headDim);
    // The values transposed, one [headDim, keyLength] block per key head: out = p · v is then a
    // product with weight rows, as MatrixProduct takes it.
    std::vector<float> valuesByDim(static_cast<std::size_t>(input.keyHeads) * width * keyLength);
    gliner2::kernels::parallelFor(input.keyHeads, [&](int keyHead) {
        const float* source = input.values + static_cast<std::size_t>(keyHead) * stride;
        float* target = valuesByDim.data() + static_cast<std::size_t>(keyHead) * width * keyLength;
        for (std::size_t j = 0; j < keyLength; ++j) {
            for (std::size_t c = 0; c < width; ++c) {
                target[c * keyLength + j] = source[j * width + c];
            }
        }
    });
    const int blocks = (input.queryLength + kBlockQueries - 1) / kBlockQueries;
    const int perKeyHead = input.heads / input.keyHeads;
    // Causal: the keys before the first query's token.
    const int offset = input.causal ? input.keyLength - input.queryLength : 0;
    gliner2::kernels::parallelFor(input.heads * blocks, [&](int task) {
        const int head = task / blocks;
        const int first = (task % blocks) * kBlockQueries;
        const int rows = std::min(kBlockQueries, input.queryLength - first);
        const int seen = input.causal ? offset + first + rows : input.keyLength;  // keys the block's last query sees
        const int keyHead = head / perKeyHead;
        const float* queries =
            input.queries + (static_cast<std::size_t>(head) * input.queryLength + first) * width;
        const float* keys = input.keys + static_cast<std::size_t>(keyHead) * stride;
        float* scores = gliner2::kernels::scratch(gliner2::kernels::ScratchSlot::attentionScores,
                                                  static_cast<std::size_t>(rows) * seen);
        const WeightRows keyRows{keys, width, seen};
        gliner2::kernels::multiplyTransposed(queries, width, rows, input.headDim, {&keyRows, 1}, Activation::none,
                                             scores, static_cast<std::size_t>(seen), Threading::callingThread);
        for (int row = 0; row < rows; ++row) {
            float* rowScores = scores + static_cast<std::size_t>(row) * seen;
            const int visible = input.causal ? offset + first + row + 1 : seen;
            for (int j = 0; j < visible; ++j) {
                rowScores[j] *= input.scale;
            }
            gliner2::kernels::softmaxInPlace(rowScores, visible, avx2);
            std::fill(rowScores + visible, rowScores + seen, 0.0f);
        }
        const WeightRows valueRows{valuesByDim.data() + static_cast<std::size_t>(keyHead) * width * keyLength,
                                   keyLength, input.headDim};
        float* target = out + (static_cast<std::size_t>(head) * input.queryLength + first) * width;
        gliner2::kernels::multiplyTransposed(scores, static_cast<std::size_t>(seen), rows, seen, {&valueRows, 1},
                                             Activation::none, target, width, Threading::callingThread);
    });
}

}  // namespace orvalen::bridge_kernels

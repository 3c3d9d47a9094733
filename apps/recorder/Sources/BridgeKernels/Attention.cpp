#include "Attention.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/MatrixProduct.h>
#include <Kernels/ScratchMemory.h>
#include <Kernels/Softmax.h>
#include <Kernels/ThreadCount.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvalen::bridge_kernels {

namespace {

using gliner2::kernels::Activation;
using gliner2::kernels::Threading;
using gliner2::kernels::WeightRows;

constexpr int kBlockQueries = 32;

}  // namespace

bool isSupported(const AttentionInput& input) {
    return input.heads > 0 && input.keyHeads > 0 && input.heads % input.keyHeads == 0 && input.queryLength >= 0 &&
           input.keyLength >= (input.causal ? input.queryLength : 1) && input.headDim > 0 && input.scale > 0.0f;
}

void attention(const AttentionInput& input, float* out) {
    if (!isSupported(input) || input.queryLength == 0) {
        return;
    }
    const bool avx2 = gliner2::kernels::instructionSet() == gliner2::kernels::InstructionSet::avx2;
    const std::size_t keyLength = static_cast<std::size_t>(input.keyLength);
    const std::size_t width = static_cast<std::size_t>(input.headDim);
    // The values transposed, one [headDim, keyLength] block per key head: out = p · v is then a
    // product with weight rows, as MatrixProduct takes it.
    std::vector<float> valuesByDim(static_cast<std::size_t>(input.keyHeads) * width * keyLength);
    gliner2::kernels::parallelFor(input.keyHeads, [&](int keyHead) {
        const float* source = input.values + static_cast<std::size_t>(keyHead) * keyLength * width;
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
        const float* keys = input.keys + static_cast<std::size_t>(keyHead) * keyLength * width;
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

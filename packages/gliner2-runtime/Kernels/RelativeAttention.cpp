#include "RelativeAttention.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/MatrixProduct.h>
#include <Kernels/ScratchMemory.h>
#include <Kernels/Softmax.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace gliner2::kernels {

namespace {

void attendOneHead(const RelativeAttentionInput& input, int record, int head, bool avx2, float* out) {
    const int length = input.length;
    const int hidden = input.heads * input.headDim;
    const std::size_t projectionStride = 3 * static_cast<std::size_t>(hidden);
    const std::size_t headOffset = static_cast<std::size_t>(head) * static_cast<std::size_t>(input.headDim);
    const float* query =
        input.projections + static_cast<std::size_t>(record) * length * projectionStride + headOffset;
    const float* key = query + hidden;
    const float* value = key + hidden;
    const std::size_t square = static_cast<std::size_t>(length) * static_cast<std::size_t>(length);
    const std::size_t rowsByTable =
        static_cast<std::size_t>(length) * static_cast<std::size_t>(input.tableRows);

    float* scores = scratch(ScratchSlot::attentionScores, square);
    const WeightRows keys{key, projectionStride, length};
    multiplyTransposed(query, projectionStride, length, input.headDim, {&keys, 1}, Activation::none, scores,
                       static_cast<std::size_t>(length), Threading::callingThread);
    float* terms = scratch(ScratchSlot::attentionTerms, 2 * rowsByTable);
    float* byKeyRow = terms;                  // [query i][table row]: q_i · pk
    float* byQueryRow = terms + rowsByTable;  // [key j][table row]: k_j · pq
    if (input.positionKeys != nullptr) {
        const WeightRows rows{input.positionKeys + headOffset, static_cast<std::size_t>(hidden),
                              input.tableRows};
        multiplyTransposed(query, projectionStride, length, input.headDim, {&rows, 1}, Activation::none,
                           byKeyRow, static_cast<std::size_t>(input.tableRows), Threading::callingThread);
    }
    if (input.positionQueries != nullptr) {
        const WeightRows rows{input.positionQueries + headOffset, static_cast<std::size_t>(hidden),
                              input.tableRows};
        multiplyTransposed(key, projectionStride, length, input.headDim, {&rows, 1}, Activation::none,
                           byQueryRow, static_cast<std::size_t>(input.tableRows), Threading::callingThread);
    }
    const float* mask = input.additiveMask != nullptr
                            ? input.additiveMask + static_cast<std::size_t>(record) * length
                            : nullptr;
    for (int i = 0; i < length; ++i) {
        float* row = scores + static_cast<std::size_t>(i) * length;
        // The index tables are read only with their terms (the vision tower's plain attention has none).
        const std::int32_t* toKeyRow = input.positionKeys != nullptr
                                           ? input.contentToPosition + static_cast<std::size_t>(i) * length
                                           : nullptr;
        for (int j = 0; j < length; ++j) {
            float sum = row[j];
            if (input.positionKeys != nullptr) {
                sum += byKeyRow[static_cast<std::size_t>(i) * input.tableRows + toKeyRow[j]];
            }
            if (input.positionQueries != nullptr) {
                const std::int32_t queryRow =
                    input.positionToContent[static_cast<std::size_t>(j) * length + i];
                sum += byQueryRow[static_cast<std::size_t>(j) * input.tableRows + queryRow];
            }
            row[j] = sum / input.scale + (mask != nullptr ? mask[j] : 0.0f);
        }
        softmaxInPlace(row, length, avx2);
    }
    // out_i = Σ_j p[i][j] · v_j, as a product with the values transposed: row c of valuesByDim holds
    // component c of every v_j.
    float* valuesByDim =
        scratch(ScratchSlot::attentionValues, static_cast<std::size_t>(input.headDim) * length);
    for (int j = 0; j < length; ++j) {
        for (int component = 0; component < input.headDim; ++component) {
            valuesByDim[static_cast<std::size_t>(component) * length + j] =
                value[j * projectionStride + component];
        }
    }
    const WeightRows values{valuesByDim, static_cast<std::size_t>(length), input.headDim};
    float* headOut = out + static_cast<std::size_t>(record) * length * hidden + headOffset;
    multiplyTransposed(scores, static_cast<std::size_t>(length), length, length, {&values, 1},
                       Activation::none, headOut, static_cast<std::size_t>(hidden), Threading::callingThread);
}

}  // namespace

void relativeAttention(const RelativeAttentionInput& input, float* out) {
    if (input.batch <= 0 || input.length <= 0 || input.heads <= 0) {
        return;
    }
    const bool avx2 = instructionSet() == InstructionSet::avx2;
    parallelFor(input.batch * input.heads,
                [&](int task) { attendOneHead(input, task / input.heads, task % input.heads, avx2, out); });
}

}  // namespace gliner2::kernels

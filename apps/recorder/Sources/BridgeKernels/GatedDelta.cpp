#include "GatedDelta.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <algorithm>

namespace orvalen::bridge_kernels {

namespace {

constexpr int kRowsPerTask = 8;  // 8 rows of 128 keys: 4 KiB of state, in L1 for the whole prompt

struct Rows {
    int head;
    int first;
    int count;
};

// One row of S through one token, in mlx's order of operations: S = S · g, then its product with the
// key, then the update and the product with the query. Returns y.
float stepRowPortable(float* row, const float* key, const float* query, int keyDim, float gate, float beta, float value) {
    float remembered = 0.0f;
    for (int i = 0; i < keyDim; ++i) {
        row[i] *= gate;
        remembered += row[i] * key[i];
    }
    const float delta = (value - remembered) * beta;
    float y = 0.0f;
    for (int i = 0; i < keyDim; ++i) {
        row[i] += key[i] * delta;
        y += row[i] * query[i];
    }
    return y;
}

__attribute__((target("avx2,fma"))) float stepRowAvx2(float* row, const float* key, const float* query, int keyDim,
                                                       float gate, float beta, float value) {
    const __m256 gates = _mm256_set1_ps(gate);
    __m256 remembered = _mm256_setzero_ps();
    for (int i = 0; i < keyDim; i += 8) {
        const __m256 decayed = _mm256_mul_ps(_mm256_loadu_ps(row + i), gates);
        _mm256_storeu_ps(row + i, decayed);
        remembered = _mm256_fmadd_ps(decayed, _mm256_loadu_ps(key + i), remembered);
    }
    const __m256 delta = _mm256_set1_ps((value - gliner2::kernels::sum8(remembered)) * beta);
    __m256 y = _mm256_setzero_ps();
    for (int i = 0; i < keyDim; i += 8) {
        const __m256 updated = _mm256_fmadd_ps(_mm256_loadu_ps(key + i), delta, _mm256_loadu_ps(row + i));
        _mm256_storeu_ps(row + i, updated);
        y = _mm256_fmadd_ps(updated, _mm256_loadu_ps(query + i), y);
    }
    return gliner2::kernels::sum8(y);
}

void runRows(const GatedDeltaInput& input, const Rows& rows, float* state, float* out, bool avx2) {
    const int perKeyHead = input.valueHeads / input.keyHeads;
    const int keyHead = rows.head / perKeyHead;
    const std::size_t keyDim = static_cast<std::size_t>(input.keyDim);
    const std::size_t valueDim = static_cast<std::size_t>(input.valueDim);
    float* block = state + (static_cast<std::size_t>(rows.head) * valueDim + rows.first) * keyDim;
    for (int token = 0; token < input.tokens; ++token) {
        const std::size_t at = static_cast<std::size_t>(token) * input.tokenStride;
        const float* key = input.keys + at + keyHead * keyDim;
        const float* query = input.queries + at + keyHead * keyDim;
        const float* values = input.values + at + rows.head * valueDim;
        const std::size_t gateAt = static_cast<std::size_t>(token) * input.valueHeads + rows.head;
        const float gate = input.gates[gateAt];
        const float beta = input.betas[gateAt];
        float* target = out + (static_cast<std::size_t>(token) * input.valueHeads + rows.head) * valueDim;
        for (int r = 0; r < rows.count; ++r) {
            const int row = rows.first + r;
            float* stateRow = block + static_cast<std::size_t>(r) * keyDim;
            target[row] = avx2 ? stepRowAvx2(stateRow, key, query, input.keyDim, gate, beta, values[row])
                               : stepRowPortable(stateRow, key, query, input.keyDim, gate, beta, values[row]);
        }
    }
}

}  // namespace

void gatedDelta(const GatedDeltaInput& input, float* state, float* out) {
    if (input.tokens <= 0 || input.keyHeads <= 0 || input.valueHeads % input.keyHeads != 0) {
        return;
    }
    const bool avx2 = gliner2::kernels::instructionSet() == gliner2::kernels::InstructionSet::avx2 &&
                      input.keyDim % 8 == 0;
    const int blocksPerHead = (input.valueDim + kRowsPerTask - 1) / kRowsPerTask;
    gliner2::kernels::parallelFor(input.valueHeads * blocksPerHead, [&](int task) {
        const int head = task / blocksPerHead;
        const int first = (task % blocksPerHead) * kRowsPerTask;
        runRows(input, {head, first, std::min(kRowsPerTask, input.valueDim - first)}, state, out, avx2);
    });
}

}  // namespace orvalen::bridge_kernels

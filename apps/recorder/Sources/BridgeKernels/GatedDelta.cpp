#include "GatedDelta.h"

#include <BridgeKernels/GatedDeltaPaths.h>
#include <BridgeKernels/KernelPaths.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <algorithm>

namespace orvalen::bridge_kernels {

namespace {

using gated_delta_paths::kRowsPerStep;

constexpr int kRowsPerTask = 128;  // a whole head of 128 values: each token's key and query come
                                   // from memory once per head (64 KiB of state stays in L2)

struct Rows {
    int head;
    int first;
    int count;
};

// One row of S through one token, in mlx's order of operations: S = S · g, then its product with the
// key, then the update and the product with the query. Returns y.
float stepRowPortable(float* row, const float* key, const float* query, int keyDim, float gate, float beta,
                      float value) {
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

// The block's eight rows through one token at once (eight independent sums, so that the additions
// do not wait for each other). The decay is folded in: S·g·k = g·(S·k), and S = S·g + k·d in one
// fused multiply-add, so each row is read twice and written once per token.
__attribute__((target("avx2,fma"))) void stepEightRowsAvx2(float* rows, const float* key, const float* query,
                                                           int keyDim, float gate, float beta,
                                                           const float* values, float* out) {
    const std::size_t stride = static_cast<std::size_t>(keyDim);
    __m256 d[kRowsPerStep];
    for (int r = 0; r < kRowsPerStep; ++r) {
        d[r] = _mm256_setzero_ps();
    }
    for (int i = 0; i < keyDim; i += 8) {
        const __m256 k = _mm256_loadu_ps(key + i);
#pragma GCC unroll 8
        for (int r = 0; r < kRowsPerStep; ++r) {
            d[r] = _mm256_fmadd_ps(_mm256_loadu_ps(rows + r * stride + i), k, d[r]);
        }
    }
    float deltas[kRowsPerStep];  // broadcast from memory in the loop below: registers are short
    __m256 y[kRowsPerStep];
#pragma GCC unroll 8
    for (int r = 0; r < kRowsPerStep; ++r) {
        deltas[r] = (values[r] - gate * gliner2::kernels::sum8(d[r])) * beta;
        y[r] = _mm256_setzero_ps();
    }
    const __m256 gates = _mm256_set1_ps(gate);
    for (int i = 0; i < keyDim; i += 8) {
        const __m256 k = _mm256_loadu_ps(key + i);
        const __m256 q = _mm256_loadu_ps(query + i);
#pragma GCC unroll 8
        for (int r = 0; r < kRowsPerStep; ++r) {
            float* at = rows + r * stride + i;
            const __m256 updated = _mm256_fmadd_ps(_mm256_loadu_ps(at), gates,
                                                   _mm256_mul_ps(k, _mm256_broadcast_ss(deltas + r)));
            _mm256_storeu_ps(at, updated);
            y[r] = _mm256_fmadd_ps(updated, q, y[r]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRowsPerStep; ++r) {
        out[r] = gliner2::kernels::sum8(y[r]);
    }
}

void runRows(const GatedDeltaInput& input, const Rows& rows, float* state, float* out, Path path) {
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
        int r = 0;
        for (; path == Path::avx512 && r + kRowsPerStep <= rows.count; r += kRowsPerStep) {
            gated_delta_paths::stepEightRowsAvx512(block + static_cast<std::size_t>(r) * keyDim, key, query,
                                                   input.keyDim, gate, beta, values + rows.first + r,
                                                   target + rows.first + r);
        }
        for (; path == Path::avx2 && r + kRowsPerStep <= rows.count; r += kRowsPerStep) {
            stepEightRowsAvx2(block + static_cast<std::size_t>(r) * keyDim, key, query, input.keyDim, gate,
                              beta, values + rows.first + r, target + rows.first + r);
        }
        for (; r < rows.count; ++r) {
            const int row = rows.first + r;
            float* stateRow = block + static_cast<std::size_t>(r) * keyDim;
            target[row] = stepRowPortable(stateRow, key, query, input.keyDim, gate, beta, values[row]);
        }
    }
}

}  // namespace

void gatedDelta(const GatedDeltaInput& input, float* state, float* out) {
    if (input.tokens <= 0 || input.keyHeads <= 0 || input.valueHeads % input.keyHeads != 0) {
        return;
    }
    // The wide steps take whole registers of key dimensions; other widths go one row at a time.
    Path path = pathOf(Kernel::gatedDelta);
    if (path == Path::avx512 && input.keyDim % 16 != 0) {
        path = Path::avx2;
    }
    if (path == Path::avx2 && input.keyDim % 8 != 0) {
        path = Path::portable;
    }
    const int blocksPerHead = (input.valueDim + kRowsPerTask - 1) / kRowsPerTask;
    gliner2::kernels::parallelFor(input.valueHeads * blocksPerHead, [&](int task) {
        const int head = task / blocksPerHead;
        const int first = (task % blocksPerHead) * kRowsPerTask;
        runRows(input, {head, first, std::min(kRowsPerTask, input.valueDim - first)}, state, out, path);
    });
}

}  // namespace orvalen::bridge_kernels

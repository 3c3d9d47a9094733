// GatedDeltaAvx512.cpp: the gated delta rule's step on the avx512 path (GatedDelta.h): the block's
// eight rows of the state through one token at once, sixteen key dimensions a register, with the
// decay folded in as on the avx2 path: S·g·k = g·(S·k), and S = S·g + k·d in one fused multiply-add,
// so each row is read twice and written once per token. Its sums run sixteen lanes wide, avx2's eight:
// the results differ in float rounding.
#include <BridgeKernels/GatedDeltaPaths.h>
#include <BridgeKernels/KernelPaths.h>
#include <BridgeKernels/VectorMath512.h>

#include <immintrin.h>

namespace orvalen::bridge_kernels::gated_delta_paths {

ORVALEN_TARGET_AVX512 void stepEightRowsAvx512(float* rows, const float* key, const float* query, int keyDim,
                                               float gate, float beta, const float* values, float* out) {
    const std::size_t stride = static_cast<std::size_t>(keyDim);
    __m512 d[kRowsPerStep];
#pragma GCC unroll 8
    for (int r = 0; r < kRowsPerStep; ++r) {
        d[r] = _mm512_setzero_ps();
    }
    for (int i = 0; i < keyDim; i += 16) {
        const __m512 k = _mm512_loadu_ps(key + i);
#pragma GCC unroll 8
        for (int r = 0; r < kRowsPerStep; ++r) {
            d[r] = _mm512_fmadd_ps(_mm512_loadu_ps(rows + r * stride + i), k, d[r]);
        }
    }
    float deltas[kRowsPerStep];  // broadcast from memory in the loop below
    __m512 y[kRowsPerStep];
#pragma GCC unroll 8
    for (int r = 0; r < kRowsPerStep; ++r) {
        deltas[r] = (values[r] - gate * _mm512_reduce_add_ps(d[r])) * beta;
        y[r] = _mm512_setzero_ps();
    }
    const __m512 gates = _mm512_set1_ps(gate);
    for (int i = 0; i < keyDim; i += 16) {
        const __m512 k = _mm512_loadu_ps(key + i);
        const __m512 q = _mm512_loadu_ps(query + i);
#pragma GCC unroll 8
        for (int r = 0; r < kRowsPerStep; ++r) {
            float* at = rows + r * stride + i;
            const __m512 updated =
                _mm512_fmadd_ps(_mm512_loadu_ps(at), gates, _mm512_mul_ps(k, _mm512_set1_ps(deltas[r])));
            _mm512_storeu_ps(at, updated);
            y[r] = _mm512_fmadd_ps(updated, q, y[r]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRowsPerStep; ++r) {
        out[r] = _mm512_reduce_add_ps(y[r]);
    }
}

}  // namespace orvalen::bridge_kernels::gated_delta_paths

// ScoreTiles512.h: the accumulators of the attention tiles of the avx512 paths (AttentionAvx512.cpp,
// AttentionAvx512Bf16.cpp), which both paths clear and store the same way: up to twelve rows by 32
// columns, two registers of sixteen a row, stored times the scale, the lanes past `columns` left
// alone. Only the files of the avx512 paths include it (VectorMath512.h).
#pragma once

#include <BridgeKernels/AttentionPaths.h>
#include <BridgeKernels/VectorMath512.h>

#include <immintrin.h>

#include <cstddef>

namespace orvalen::bridge_kernels::attention_paths {

// A tile's accumulators: row r's columns 0 … 15 in low[r], 16 … 31 in high[r].
template <int Rows>
ORVALEN_AVX512_INLINE void clearTile(__m512 (&low)[Rows], __m512 (&high)[Rows]) {
#pragma GCC unroll 12
    for (int r = 0; r < Rows; ++r) {
        low[r] = _mm512_setzero_ps();
        high[r] = _mm512_setzero_ps();
    }
}

// c[r][0, columns) = scale · the tile's row r (columns ≤ 32; the high registers unused when ≤ 16).
template <int Rows>
ORVALEN_AVX512_INLINE void storeTile(const __m512 (&low)[Rows], const __m512 (&high)[Rows], float scale,
                                     float* c, std::size_t cStride, int columns) {
    const __m512 factor = _mm512_set1_ps(scale);
    const __mmask16 lowLanes = firstLanes16(columns);
    const __mmask16 highLanes = firstLanes16(columns - kScorePanel);
#pragma GCC unroll 12
    for (int r = 0; r < Rows; ++r) {
        float* row = c + static_cast<std::size_t>(r) * cStride;
        _mm512_mask_storeu_ps(row, lowLanes, _mm512_mul_ps(low[r], factor));
        if (columns > kScorePanel) {
            _mm512_mask_storeu_ps(row + kScorePanel, highLanes, _mm512_mul_ps(high[r], factor));
        }
    }
}

}  // namespace orvalen::bridge_kernels::attention_paths

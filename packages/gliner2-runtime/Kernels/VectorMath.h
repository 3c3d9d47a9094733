// VectorMath.h: the element-wise functions the kernels need, eight floats at a time with AVX2 and FMA
// (call them only from functions built for that target, on the avx2 path of InstructionSet.h), and
// one at a time for the portable path.
//
//   exp   2^n · e^r with n = round(x / ln 2), e^r from a degree-7 polynomial (ExpFormula.h, which the
//         bridge kernels' sixteen-lane exp shares): within 2 ulp for |x| ≤ 88; below −88.37 it is 0.
//   erf   Abramowitz and Stegun 7.1.26: 1 − t·p(t)·e^(−x²) with t = 1 / (1 + 0.3275911·|x|), absolute
//         error at most 1.5e-7, the sign taken from x.
//   gelu  x · (1 + erf(x / √2)) / 2, the exact form (not the tanh approximation).
#pragma once

#include <Kernels/ExpLanes.h>
#include <Kernels/TargetRegion.h>

#include <immintrin.h>

#include <cmath>

namespace gliner2::kernels {

#define GLINER2_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

GLINER2_EXP_LANES(Avx2ExpLanes, GLINER2_AVX2, __m256, __m256i, _mm256_, si256, _mm256_floor_ps);

namespace avx2_exp {
GLINER2_BEGIN_TARGET("avx2,fma")
#include <Kernels/ExpFormula.h>
GLINER2_END_TARGET
}  // namespace avx2_exp

GLINER2_AVX2 __m256 exp8(__m256 x) {
    return avx2_exp::expOf<Avx2ExpLanes>(x);
}

GLINER2_AVX2 __m256 erf8(__m256 x) {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 magnitude = _mm256_andnot_ps(signBit, x);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), magnitude, one));
    __m256 p = _mm256_set1_ps(1.061405429f);
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
    const __m256 decay = exp8(_mm256_mul_ps(_mm256_xor_ps(magnitude, signBit), magnitude));  // e^(−x²)
    const __m256 value = _mm256_fnmadd_ps(_mm256_mul_ps(p, t), decay, one);
    return _mm256_or_ps(value, _mm256_and_ps(x, signBit));
}

GLINER2_AVX2 __m256 gelu8(__m256 x) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 erfPart = erf8(_mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752f)));
    return _mm256_mul_ps(_mm256_mul_ps(x, half), _mm256_add_ps(erfPart, _mm256_set1_ps(1.0f)));
}

GLINER2_AVX2 float sum8(__m256 v) {
    __m128 low = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    low = _mm_add_ps(low, _mm_movehl_ps(low, low));
    low = _mm_add_ss(low, _mm_movehdup_ps(low));
    return _mm_cvtss_f32(low);
}

GLINER2_AVX2 float max8(__m256 v) {
    __m128 low = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    low = _mm_max_ps(low, _mm_movehl_ps(low, low));
    low = _mm_max_ss(low, _mm_movehdup_ps(low));
    return _mm_cvtss_f32(low);
}

// A mask for _mm256_maskload_ps / _mm256_maskstore_ps that takes the first `count` (0 … 8) lanes.
GLINER2_AVX2 __m256i firstLanes(int count) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes);
}

// Eight floats of a row from `index`, or, at the row's tail (index ≥ whole, the row's length rounded
// down to eight), the lanes of tailMask (firstLanes of what is left) and zeros.
GLINER2_AVX2 __m256 loadPart(const float* row, int index, int whole, __m256i tailMask) {
    return index < whole ? _mm256_loadu_ps(row + index) : _mm256_maskload_ps(row + index, tailMask);
}

// The store that goes with loadPart: the tail writes only the lanes of tailMask.
GLINER2_AVX2 void storePart(float* row, int index, int whole, __m256i tailMask, __m256 value) {
    if (index < whole) {
        _mm256_storeu_ps(row + index, value);
    } else {
        _mm256_maskstore_ps(row + index, tailMask, value);
    }
}

// Rows r0 … r7 of an 8 × 8 block become its columns: afterwards r_i holds what was element i of each.
GLINER2_AVX2 void transpose8(__m256 (&r)[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xee);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

inline float geluOne(float x) {
    return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f));
}

}  // namespace gliner2::kernels

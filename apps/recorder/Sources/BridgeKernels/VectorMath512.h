// VectorMath512.h: the element-wise functions of Kernels/VectorMath.h sixteen floats at a time, for the
// avx512 paths (call them only from functions built for them: ORVALEN_TARGET_AVX512 and wider). Same
// formulas, same constants: exp16 gives what exp8 gives, lane for lane.
//
// Only the files of the avx512 paths include it, and it turns off two of GCC's flow warnings for the
// rest of such a file: GCC 12's AVX-512 intrinsics give their unused source operand the value of itself
// (_mm512_undefined_epi32), which the flow analysis then reports wherever they are inlined (GCC bug
// 105593, mended in GCC 13).
#pragma once

#include <BridgeKernels/KernelPaths.h>

#include <immintrin.h>

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace orvalen::bridge_kernels {

#define ORVALEN_AVX512_INLINE \
    __attribute__((target("avx2,fma,avx512f,avx512bw,avx512dq,avx512vl"), always_inline)) inline

// 2^n · e^r with n = round(x / ln 2), as Kernels/VectorMath.h's exp8: within 2 ulp for |x| ≤ 88.
ORVALEN_AVX512_INLINE __m512 exp16(__m512 x) {
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-88.3762626647949f)),
                      _mm512_set1_ps(88.3762626647949f));
    const __m512 n =
        _mm512_roundscale_ps(_mm512_fmadd_ps(x, _mm512_set1_ps(1.44269504088896341f), _mm512_set1_ps(0.5f)),
                             _MM_FROUND_TO_NEG_INF);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    const __m512 rr = _mm512_mul_ps(r, r);
    const __m512 er = _mm512_add_ps(_mm512_fmadd_ps(p, rr, r), _mm512_set1_ps(1.0f));
    const __m512i exponent =
        _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(er, _mm512_castsi512_ps(exponent));
}

// The first `count` (0 … 16) lanes.
ORVALEN_AVX512_INLINE __mmask16 firstLanes16(int count) {
    return static_cast<__mmask16>(count >= 16 ? 0xffffU : (1U << count) - 1U);
}

}  // namespace orvalen::bridge_kernels

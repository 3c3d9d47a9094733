// VectorMath512.h: the element-wise functions of Kernels/VectorMath.h sixteen floats at a time, for the
// avx512 paths (call them only from functions built for them: ORVALEN_TARGET_AVX512 and wider). The
// same formula, written once (Kernels/ExpFormula.h): exp16 gives what exp8 gives, lane for lane.
//
// Only the files of the avx512 paths include it, and it turns off two of GCC's flow warnings for the
// rest of such a file: GCC 12's AVX-512 intrinsics give their unused source operand the value of itself
// (_mm512_undefined_epi32), which the flow analysis then reports wherever they are inlined (GCC bug
// 105593, mended in GCC 13).
#pragma once

#include <BridgeKernels/KernelPaths.h>
#include <Kernels/ExpLanes.h>
#include <Kernels/TargetRegion.h>

#include <immintrin.h>

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace orvalen::bridge_kernels {

#define ORVALEN_AVX512_INLINE \
    __attribute__((target("avx2,fma,avx512f,avx512bw,avx512dq,avx512vl"), always_inline)) inline

ORVALEN_AVX512_INLINE __m512 floor16(__m512 x) {
    return _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF);
}

GLINER2_EXP_LANES(Avx512ExpLanes, ORVALEN_AVX512_INLINE, __m512, __m512i, _mm512_, si512, floor16);

namespace avx512_exp {
GLINER2_BEGIN_TARGET("avx2,fma,avx512f,avx512bw,avx512dq,avx512vl")
#include <Kernels/ExpFormula.h>
GLINER2_END_TARGET
}  // namespace avx512_exp

// Kernels/VectorMath.h's exp8 sixteen lanes wide: the same formula (Kernels/ExpFormula.h).
ORVALEN_AVX512_INLINE __m512 exp16(__m512 x) {
    return avx512_exp::expOf<Avx512ExpLanes>(x);
}

// The first `count` (0 … 16) lanes.
ORVALEN_AVX512_INLINE __mmask16 firstLanes16(int count) {
    return static_cast<__mmask16>(count >= 16 ? 0xffffU : (1U << count) - 1U);
}

}  // namespace orvalen::bridge_kernels

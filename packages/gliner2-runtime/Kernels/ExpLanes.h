// ExpLanes.h: GLINER2_EXP_LANES, which makes the struct of one vector width's operations that exp's
// formula (ExpFormula.h) takes, from that width's intrinsics' names: the formula is written once, and
// each width (VectorMath.h's exp8, the bridge kernels' exp16) gives only its operations.
#pragma once

// The operations the formula takes, for vectors of FLOAT (integers INTEGER) whose intrinsics start
// with P (_mm256_), convert as SI (si256) and round down with FLOOR, in functions of TARGET.
#define GLINER2_EXP_LANES(NAME, TARGET, FLOAT, INTEGER, P, SI, FLOOR)                           \
    struct NAME {                                                                               \
        using Float = FLOAT;                                                                    \
        TARGET static FLOAT set1(float v) { return P##set1_ps(v); }                             \
        TARGET static FLOAT min(FLOAT a, FLOAT b) { return P##min_ps(a, b); }                   \
        TARGET static FLOAT max(FLOAT a, FLOAT b) { return P##max_ps(a, b); }                   \
        TARGET static FLOAT add(FLOAT a, FLOAT b) { return P##add_ps(a, b); }                   \
        TARGET static FLOAT mul(FLOAT a, FLOAT b) { return P##mul_ps(a, b); }                   \
        TARGET static FLOAT fmadd(FLOAT a, FLOAT b, FLOAT c) { return P##fmadd_ps(a, b, c); }   \
        TARGET static FLOAT fnmadd(FLOAT a, FLOAT b, FLOAT c) { return P##fnmadd_ps(a, b, c); } \
        TARGET static FLOAT floor(FLOAT a) { return FLOOR(a); }                                 \
        /* 2^n for whole n in [−127, 128]: n + 127 as a float's exponent bits. */             \
        TARGET static FLOAT powerOfTwo(FLOAT n) {                                               \
            const INTEGER biased = P##add_epi32(P##cvtps_epi32(n), P##set1_epi32(127));         \
            return P##cast##SI##_ps(P##slli_epi32(biased, 23));                                 \
        }                                                                                       \
    }

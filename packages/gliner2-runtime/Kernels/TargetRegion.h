// TargetRegion.h: GLINER2_BEGIN_TARGET("avx2,fma") … GLINER2_END_TARGET: every function defined
// between them runs those instructions, as if each had the target attribute, so that code written
// once (a file included once per instruction set) is compiled for each. GCC's pragmas, or clang's.
#pragma once

#define GLINER2_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define GLINER2_BEGIN_TARGET(instructions) \
    GLINER2_PRAGMA(clang attribute push(__attribute__((target(instructions))), apply_to = function))
#define GLINER2_END_TARGET GLINER2_PRAGMA(clang attribute pop)
#else
#define GLINER2_BEGIN_TARGET(instructions) \
    GLINER2_PRAGMA(GCC push_options) GLINER2_PRAGMA(GCC target(instructions))
#define GLINER2_END_TARGET GLINER2_PRAGMA(GCC pop_options)
#endif

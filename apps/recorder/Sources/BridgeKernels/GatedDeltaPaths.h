// GatedDeltaPaths.h: the gated delta rule's wide step (GatedDelta.h), in a file of its own built with its
// path's target attributes; GatedDelta.cpp runs the rows through the tokens and holds the avx2 and
// portable steps.
#pragma once

#include <cstddef>

namespace orvalen::bridge_kernels::gated_delta_paths {

constexpr int kRowsPerStep = 8;  // rows of the state that go through a token together

// Eight rows of the state (keyDim floats apart; keyDim a multiple of 16) through one token: the
// key, the query, the gate and beta, the rows' values; their outputs into out (GatedDeltaAvx512.cpp).
void stepEightRowsAvx512(float* rows, const float* key, const float* query, int keyDim, float gate,
                         float beta, const float* values, float* out);

}  // namespace orvalen::bridge_kernels::gated_delta_paths

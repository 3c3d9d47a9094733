// MatrixProduct.h: out = activation(x · Wᵀ + b) for row-major float32 matrices, the product of the
// model's linear layers (W as checkpoints store it, [features, inner]) and of the attention's small
// per-head products.
//
// How: x is copied once into panels of 16 rows (the last one 8 when no more are left) laid out inner
// index first; each tile multiplies six weight rows, read where they lie, by one panel, with twelve
// AVX2 accumulators. The inner dimension
// is taken 512 at a time so that the six rows stay in L1 while the panels pass by, and the panels 8
// at a time so that they stay in L2. The bias and the activation are applied to each tile before it
// is stored. With Threading::shared the weight rows are dealt out to the shared compute threads
// (ThreadCount.h) in groups, so no two threads read the same weights and none waits for another; the
// weights are never copied, whatever the number of rows.
//
// The weights may come in several blocks (the attention's query, key and value projections side by
// side): their features follow one another in out, block by block.
#pragma once

#include <cstddef>
#include <span>

namespace gliner2::kernels {

enum class Activation { none, relu, gelu };

enum class Threading {
    shared,         // deal the work out to the shared compute threads
    callingThread,  // all on this thread (inside another kernel's parallel work)
};

// `count` weight rows of the product's inner length, each `stride` floats after the previous, and
// their bias (`count` floats) or none.
struct WeightRows {
    const float* data;
    std::size_t stride;
    int count;
    const float* bias = nullptr;
};

// out[m][f] = activation(bias(f) + Σ_k x[m][k] · w(f)[k]) for m < rows and f < the weights' total
// count, where w(f) is the f-th weight row counting block by block. Rows of x and out are xStride
// and outStride floats apart. out must not overlap x or the weights.
void multiplyTransposed(const float* x, std::size_t xStride, int rows, int inner,
                        std::span<const WeightRows> weights, Activation activation, float* out,
                        std::size_t outStride, Threading threading);

}  // namespace gliner2::kernels

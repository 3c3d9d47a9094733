// AttentionPaths.h: attention's wide code paths (Attention.h), each in a file of its own built with its
// path's target attributes; Attention.cpp chooses among them and holds the avx2 and portable ones.
#pragma once

#include <BridgeKernels/Attention.h>

#include <cstddef>

namespace orvalen::bridge_kernels::attention_paths {

constexpr int kMostGrouped = 16;  // query heads per key head that a few queries' task takes at once

// One key block's share of the attention of `count` query heads that read the same key head, for
// one query position: its scores' largest value, the sum of their exponentials after subtracting it,
// and the values weighted by those exponentials. The attention of a few queries combines the blocks.
struct BlockPart {
    float largest[kMostGrouped];
    float total[kMostGrouped];
};

// One key block [first, end) of keys and values (rows `width` floats, a multiple of 16) for `count`
// query heads: their part, their weighted values [count][width] and, as working memory, their scores
// [count][end − first] (AttentionAvx512.cpp).
void blockPartAvx512(const float* const* queries, int count, const float* keys, const float* values,
                     int first, int end, std::size_t width, float scale, BlockPart& part, float* weighted,
                     float* scores);

// Many queries, head sizes a multiple of 16 (AttentionAvx512.cpp).
void inTilesAvx512(const AttentionInput& input, float* out);

}  // namespace orvalen::bridge_kernels::attention_paths

// AttentionPaths.h: attention's wide code paths (Attention.h), each in a file of its own built with its
// path's target attributes; Attention.cpp chooses among them and holds the avx2 and portable ones.
#pragma once

#include <BridgeKernels/Attention.h>

#include <algorithm>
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

constexpr int kScorePanel = 16;  // keys of a panel of the tiles' keys, a score row's unit

// One task of the many queries' tiles: a block of queries of one head, the keys its last query sees,
// and the width of its score rows (whole panels of keys).
struct QueryBlock {
    int head;
    int keyHead;
    int first;  // the block's first query
    int rows;
    int seen;
    std::size_t scoreWidth;
};

inline int queryBlocks(const AttentionInput& input, int blockRows) {
    return (input.queryLength + blockRows - 1) / blockRows;
}

// Task `task` of heads × queryBlocks(input, blockRows).
inline QueryBlock queryBlock(const AttentionInput& input, int blockRows, int task) {
    const int blocks = queryBlocks(input, blockRows);
    QueryBlock block{};
    block.head = task / blocks;
    block.keyHead = block.head / (input.heads / input.keyHeads);
    block.first = (task % blocks) * blockRows;
    block.rows = std::min(blockRows, input.queryLength - block.first);
    block.seen =
        input.causal ? input.keyLength - input.queryLength + block.first + block.rows : input.keyLength;
    block.scoreWidth = static_cast<std::size_t>((block.seen + kScorePanel - 1) / kScorePanel) * kScorePanel;
    return block;
}

// The keys row `row` of the block sees.
inline int visibleKeys(const AttentionInput& input, const QueryBlock& block, int row) {
    return input.causal ? input.keyLength - input.queryLength + block.first + row + 1 : input.keyLength;
}

// Many queries, head sizes a multiple of 16 (AttentionAvx512.cpp).
void inTilesAvx512(const AttentionInput& input, float* out);

// The same in bfloat16 products (AttentionAvx512Bf16.cpp).
void inTilesAvx512Bf16(const AttentionInput& input, float* out);

// row ← softmax(row[0, visible)), the rest of the row [visible, width) set to 0 (AttentionAvx512.cpp).
void softmaxRowAvx512(float* row, int visible, int width);

}  // namespace orvalen::bridge_kernels::attention_paths

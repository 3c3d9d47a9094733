// Int8Tiles.h: the tiles of the int8 product (Int8Product.h), one function for each code path, each
// built with its path's target attributes in a file of its own (Int8ProductAvx2.cpp for avx2 and
// avx-vnni, Int8ProductAvx512.cpp); Int8Product.cpp rounds the activations, deals the tasks out and
// holds the portable tiles. Called on the compute threads, one task at a time per thread.
#pragma once

#include <BridgeKernels/Int8Product.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace orvalen::bridge_kernels::int8_tiles {

constexpr int kValuesPerWord = 8;
constexpr int kWordsPerGroup = kActivationGroup / kValuesPerWord;  // 4
constexpr int kHalfRows = kPackedRows / 2;                         // the rows of a 256-bit register

// One task's share of the product: stored rows [firstRow, endRow) of x (whole activation rows: both
// parts of each) times the sixteen weight rows of block `block`.
struct BlockRows {
    const QuantizedRows& x;
    const PackedMatrix& w;
    int block;
    int firstRow;
    int endRow;
    float* out;  // out's row of the first stored row's activation row, at the block's first feature
    std::size_t outStride;
    int lanes;  // features of the block that exist: 16, or fewer in a padded last block
};

void portable(const BlockRows& rows);
void avx2(const BlockRows& rows);
void avxVnni(const BlockRows& rows);
void avx512Vnni(const BlockRows& rows);

// Where the block's words, scales and biases start.
inline const std::uint32_t* blockWords(const PackedMatrix& w, int block) {
    return w.words.data() + static_cast<std::size_t>(block) * (w.inner / kValuesPerWord) * kPackedRows;
}
inline const std::uint16_t* blockScales(const PackedMatrix& w, int block) {
    return w.scales.data() + static_cast<std::size_t>(block) * (w.inner / w.groupSize) * kPackedRows;
}
inline const std::uint16_t* blockBiases(const PackedMatrix& w, int block) {
    return w.biases.data() + static_cast<std::size_t>(block) * (w.inner / w.groupSize) * kPackedRows;
}

inline float fromBfloat16(std::uint16_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

}  // namespace orvalen::bridge_kernels::int8_tiles

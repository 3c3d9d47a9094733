// WordPooling.h: the word vectors of one record, pooled from the encoder's sub-token vectors. A word
// is a maximal run of consecutive text sub-tokens with the same element index (MappedIndex::
// originalIndex); entries of other segments are passed over and neither end nor split a run, and an
// index that comes back after another one starts a new word. The pooling type picks each word's
// first sub-token vector, their mean or their element-wise maximum.
//
// With a classification prefix (choice fields of a structure) the prefix elements are text
// sub-tokens too, so their vectors come first among the word vectors.
//
// Pure functions; the pooled array is lazy until its caller evaluates it.
#pragma once

#include <Config/TokenPoolingType.h>
#include <Processor/MappedIndex.h>

#include <mlx/array.h>

#include <cstddef>
#include <span>
#include <vector>

namespace gliner2 {

// For each word, in order, the positions (into `mapping`) of its sub-tokens.
std::vector<std::vector<int>> wordGroups(std::span<const MappedIndex> mapping);

// `subwordEmbeddings` [n, D] row-aligned with `mappedIndices` (only the first min(n, entries) rows
// count; a record's whole encoder output will do, the schema rows are passed over) → one pooled
// vector per word, [words, D]. No rows: the input unchanged. Rows but no word: float32 zeros
// [0, hiddenSize].
mlx::core::array poolTextEmbeddings(const mlx::core::array& subwordEmbeddings,
                                    std::span<const MappedIndex> mappedIndices, TokenPoolingType poolingType,
                                    int hiddenSize);

}  // namespace gliner2

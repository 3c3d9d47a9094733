// ScratchMemory.h: working memory of the kernels, one set per thread: 64-byte aligned, grown as a
// kernel needs more and kept for the thread's life, so that a forward pass allocates nothing once
// the first one has run. A slot's memory stays valid until the same thread asks for that slot again.
#pragma once

#include <cstddef>

namespace gliner2::kernels {

enum class ScratchSlot {
    packedInputs,     // a product's inputs in panels (MatrixProduct)
    tileSums,         // a product's partial sums between inner blocks (MatrixProduct)
    attentionScores,  // one head's scores and probabilities (RelativeAttention)
    attentionTerms,   // one head's content-to-position and position-to-content terms
    attentionValues,  // one head's values, transposed
};

// At least `count` floats in this thread's `slot`; their contents are left as they were.
float* scratch(ScratchSlot slot, std::size_t count);

}  // namespace gliner2::kernels

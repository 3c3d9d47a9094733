// Softmax.h: row ← softmax(row) in place, the attention kernels' normalisation: the largest value
// subtracted first, exp from VectorMath.h eight at a time on the avx2 path (InstructionSet.h).
#pragma once

namespace gliner2::kernels {

// length ≥ 1.
void softmaxInPlace(float* row, int length, bool avx2);

}  // namespace gliner2::kernels

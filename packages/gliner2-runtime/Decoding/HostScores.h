// HostScores.h: the entries of a score array, read back to the host as 32-bit floats in row-major
// order. Forces evaluation once; any dtype, layout or view (a slice, a broadcast) reads correctly,
// because the array is first made a contiguous float32 array.
#pragma once

#include <mlx/array.h>

#include <vector>

namespace gliner2 {

std::vector<float> hostScores(const mlx::core::array& scores);

}  // namespace gliner2

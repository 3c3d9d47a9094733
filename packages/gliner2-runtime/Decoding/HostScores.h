// HostScores.h: the entries of a score array, read back to the host as 32-bit floats in row-major
// order, and their arg-max. Forces evaluation once; any dtype, layout or view (a slice, a broadcast)
// reads correctly, because the array is first made a contiguous float32 array.
#pragma once

#include <mlx/array.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace gliner2 {

std::vector<float> hostScores(const mlx::core::array& scores);

// The arg-max of a flattened score array: the first position holding the largest value, a value
// that is not a number ranking below every other; nullopt for no values at all.
std::optional<std::size_t> argmaxPosition(const std::vector<float>& values);

}  // namespace gliner2

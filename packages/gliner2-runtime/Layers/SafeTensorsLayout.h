// SafeTensorsLayout.h: checks the frame of a safetensors file before mlx's reader sees it. The format:
// an unsigned 64-bit little-endian length N, N bytes of JSON, then the raw little-endian tensor data.
// The JSON object maps each tensor name to {"dtype", "shape", "data_offsets": [begin, end]} (offsets
// into the data section), plus an optional "__metadata__" object of texts (or null).
//
// mlx's reader trusts the header: offsets past the end of the file, or a shape larger than its bytes,
// would read beyond the file or allocate what the file never held. Here every entry must name a dtype
// mlx reads, a shape of non-negative sizes, and offsets inside the data section whose span is exactly
// the shape's size in bytes; anything else is a SafeTensorsError naming the tensor.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace gliner2::layers {

struct TensorLayout {
    std::string name;
    std::string dtype;  // as the file writes it: "F32", "I64", ...
    std::vector<std::int64_t> shape;
    std::uint64_t begin = 0;  // offsets into the data section, end exclusive
    std::uint64_t end = 0;
};

// The same limit on the JSON header as mlx's reader and the original safetensors code.
inline constexpr std::uint64_t kMaxSafeTensorsHeaderBytes = 100'000'000;

// Reads the length and the JSON header from the start of `file`, whose total size is `fileBytes`.
// Throws SafeTensorsError (invalidFormat or unsupportedDtype) for a file mlx's reader should not see.
std::vector<TensorLayout> readSafeTensorsLayout(std::istream& file, std::uint64_t fileBytes);

}  // namespace gliner2::layers

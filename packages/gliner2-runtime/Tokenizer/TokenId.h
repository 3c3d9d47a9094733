// TokenId.h: a vocabulary or special-token id. 32 bits, because the encoder takes its ids as an
// mlx int32 array.
#pragma once

#include <cstdint>

namespace gliner2 {

using TokenId = std::int32_t;

}  // namespace gliner2

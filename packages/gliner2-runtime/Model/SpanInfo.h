// SpanInfo.h: the candidate spans of one text of N words, as Extractor::computeSpanRep builds them
// for a widest span of W words. Row i·W + j stands for the span that starts at word i and ends at
// word i + j (end inclusive); a span that would run past the text is listed as (−1, −1), masked,
// and still has a representation (built from the pair (0, 0)) so the shapes stay regular.
#pragma once

#include <mlx/array.h>

namespace gliner2 {

struct SpanInfo {
    mlx::core::array spanRep;   // [N·W, H] float: one representation per candidate span
    mlx::core::array spansIdx;  // [1, N·W, 2] int32: (start, end), or (−1, −1) past the text
    mlx::core::array spanMask;  // [1, N·W] bool: true where the pair holds −1
};

}  // namespace gliner2

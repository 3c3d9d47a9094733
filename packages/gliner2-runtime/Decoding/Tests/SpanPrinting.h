// SpanPrinting.h: spans as test failures print them, instead of their bytes.
#pragma once

#include <Decoding/ExtractedSpan.h>

#include <iomanip>
#include <ostream>

namespace gliner2 {

inline void PrintTo(const ExtractedSpan& span, std::ostream* out) {
    *out << std::quoted(span.text) << " " << span.confidence << " [" << span.charStart << ", " << span.charEnd
         << ")";
}

}  // namespace gliner2

// ExtractedSpan.h: one span the decoder found in a text. Offsets count user-perceived characters
// (grapheme clusters, the word splitter's unit), not bytes and not UTF-16 units, and are those of the
// span before its text was trimmed.
#pragma once

#include <cstddef>
#include <string>

namespace gliner2 {

struct ExtractedSpan {
    std::string text;  // trimmed of spaces and tabs at both ends
    float confidence = 0.0f;
    std::size_t charStart = 0;  // the span's first character
    std::size_t charEnd = 0;    // just after its last character

    bool operator==(const ExtractedSpan&) const = default;
};

}  // namespace gliner2

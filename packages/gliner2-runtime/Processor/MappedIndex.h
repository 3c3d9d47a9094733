// MappedIndex.h: where one sub-token id of a model input came from. The extraction pipeline uses it
// to find each schema's marker vectors and to pool each word's sub-tokens.
#pragma once

#include <cstddef>
#include <string_view>

namespace gliner2 {

enum class SegmentType { schema, text, sep };

// "schema", "text", "sep".
std::string_view segmentTypeText(SegmentType segment);

struct MappedIndex {
    SegmentType segmentType = SegmentType::schema;
    // The position, in the input's element sequence (prompts, separators, then the text's
    // elements), of the element that produced the sub-token.
    std::size_t originalIndex = 0;
    // The schema (prompt) the sub-token belongs to; the number of schemas for "[SEP_TEXT]" and the
    // text.
    std::size_t schemaIndex = 0;

    bool operator==(const MappedIndex&) const = default;
};

}  // namespace gliner2

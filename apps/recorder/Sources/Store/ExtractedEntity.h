// ExtractedEntity.h: one named entity found in an observation's description, as the entity
// extractor returns it and the entity store saves it.
#pragma once

#include <string>

namespace orvalen::store {

// One entity found in a text. A plain record: no identity, ordering or equality of its own.
struct ExtractedEntity {
    // The model label with every space replaced by an underscore: "software_tool", "app", "company",
    // "website", "programming_language", "framework", "platform", "person", "location", "event".
    std::string kind;
    std::string value;  // the span exactly as the model returned it (not trimmed, not case-folded)
    double confidence = 0;
};

}  // namespace orvalen::store

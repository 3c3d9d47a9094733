// EntityFilter.h: the last check between entity extraction and the entity store. Drops entities
// the model is unsure of and the generic words that the model reads as names ("user" as a person,
// "meeting" as an event). The frame analyzer and the entity backfiller both filter at 0.5 before
// saving. Pure and thread-safe: the word lists are built once, on first use, and never change.
#pragma once

#include <Entities/EntityExtraction.port.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvalen::entities {

class EntityFilter {
public:
    EntityFilter() = delete;

    // Words dropped per entity kind, lower case. Kinds without an entry drop no words.
    using Stopwords = std::unordered_map<std::string, std::unordered_set<std::string>>;
    static const Stopwords& stopwords();

    // The entities whose confidence is at least minConfidence (a NaN confidence never is) and whose
    // value, lower-cased, is not a stop word of their kind; in input order, otherwise unchanged.
    static std::vector<ExtractedEntity> apply(const std::vector<ExtractedEntity>& entities,
                                              double minConfidence);
};

}  // namespace orvalen::entities

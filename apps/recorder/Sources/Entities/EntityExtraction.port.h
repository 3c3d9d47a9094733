// EntityExtraction.port.h: how the frame analyzer and the entity backfiller ask for named entities.
// They hold this port, never the model, so both run (without entities) when no extractor exists.
// Implementations serialise their own calls (an actor).
#pragma once

#include <asio.hpp>

#include <string>
#include <vector>

namespace orvalen::entities {

// One entity found in a text. A plain record: no identity, ordering or equality of its own.
struct ExtractedEntity {
    // The model label with every space replaced by an underscore: "software_tool", "app", "company",
    // "website", "programming_language", "framework", "platform", "person", "location", "event".
    std::string kind;
    std::string value;  // the span exactly as the model returned it (not trimmed, not case-folded)
    double confidence = 0;
};

class EntityExtractionPort {
public:
    virtual ~EntityExtractionPort() = default;

    // No component of the recorder reads it.
    virtual asio::awaitable<bool> isReady() = 0;
    // One list per text, in the order of the texts; exactly as many entries as texts, or a throw.
    virtual asio::awaitable<std::vector<std::vector<ExtractedEntity>>> extract(
        std::vector<std::string> texts) = 0;
};

}  // namespace orvalen::entities

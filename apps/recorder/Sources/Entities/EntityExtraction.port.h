// EntityExtraction.port.h: how the frame analyzer and the entity backfiller ask for named entities.
// They hold this port, never the model, so both run (without entities) when no extractor exists.
// Implementations serialise their own calls (an actor).
#pragma once

#include <Store/ExtractedEntity.h>

#include <asio.hpp>

#include <string>
#include <vector>

namespace orvalen::entities {

using store::ExtractedEntity;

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

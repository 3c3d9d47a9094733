#include "SchemaMarkers.h"

#include <Processor/SpecialTokens.h>

#include <optional>
#include <string_view>

namespace gliner2 {

std::vector<std::vector<int>> schemaMarkerPositions(std::span<const MappedIndex> mappedIndices,
                                                    std::size_t promptCount,
                                                    std::span<const TokenId> inputIds,
                                                    const UnigramTokenizer& tokenizer) {
    std::vector<std::vector<int>> positions(promptCount);
    for (std::size_t position = 0; position < mappedIndices.size() && position < inputIds.size();
         ++position) {
        const MappedIndex& entry = mappedIndices[position];
        if (entry.segmentType != SegmentType::schema || entry.schemaIndex >= promptCount) {
            continue;
        }
        const std::optional<std::string_view> token = tokenizer.idToToken(inputIds[position]);
        if (token && SpecialTokens::isEmbeddingToken(*token)) {
            positions[entry.schemaIndex].push_back(static_cast<int>(position));
        }
    }
    return positions;
}

}  // namespace gliner2

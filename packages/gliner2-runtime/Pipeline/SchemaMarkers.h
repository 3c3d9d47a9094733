// SchemaMarkers.h: where each prompt's schema vectors sit in a record's input. The markers "[P]",
// "[C]", "[E]", "[R]" and "[L]" stand before a prompt's name and before each of its fields, labels or
// roles; the encoder's vectors at those positions are the prompt's schema vectors, row 0 the "[P]"
// vector and rows 1 onward its fields in prompt order. A marker is recognised by the text the
// tokenizer gives its id, so a word that only looks like one never counts.
//
// A pure function of host data; any thread.
#pragma once

#include <Processor/MappedIndex.h>
#include <Tokenizer/TokenId.h>
#include <Tokenizer/UnigramTokenizer.h>

#include <cstddef>
#include <span>
#include <vector>

namespace gliner2 {

// For each of the `promptCount` prompts, the positions of its markers in order. A position counts
// when its segment is schema, its schemaIndex names one of the prompts, it has an id, and that id's
// text is one of the five markers.
std::vector<std::vector<int>> schemaMarkerPositions(std::span<const MappedIndex> mappedIndices,
                                                    std::size_t promptCount,
                                                    std::span<const TokenId> inputIds,
                                                    const UnigramTokenizer& tokenizer);

}  // namespace gliner2

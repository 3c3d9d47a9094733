// TransformedRecord.h: the model input of one text under one schema, before batching: the prompts
// and the text's words as sub-token ids, one MappedIndex per id, and what the extraction pipeline
// needs to read the model's answer back (prompts, task kinds, word offsets, the text and schema).
#pragma once

#include <Processor/MappedIndex.h>
#include <Processor/SchemaMap.h>
#include <Tokenizer/TokenId.h>

#include <cstddef>
#include <string>
#include <vector>

namespace gliner2 {

struct TransformedRecord {
    std::vector<TokenId> inputIds;                           // the whole input, unpadded
    std::vector<MappedIndex> mappedIndices;                  // one per id
    std::vector<std::vector<std::string>> schemaTokensList;  // each schema's prompt elements
    // The classification prefix's elements, then the words: word k is entry k + prefix length.
    std::vector<std::string> textTokens;
    std::vector<SchemaMap> structureLabels;  // each schema's label value
    std::vector<std::string> taskTypes;      // each schema's task kind
    std::vector<std::size_t> startTokenIdx;  // per word: its first character
    std::vector<std::size_t> endTokenIdx;    // per word: the character behind its last
    std::string text;                        // normalised, not lower-cased
    SchemaMap schema;                        // as given

    std::size_t numSchemas() const { return schemaTokensList.size(); }
};

}  // namespace gliner2

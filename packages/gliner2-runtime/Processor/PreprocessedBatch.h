// PreprocessedBatch.h: the records of one encoder call, collated (BatchCollation.h): every
// record's ids as one right-padded [records, tokens] matrix of int32 with its attention mask, both
// mlx arrays ready for the encoder, and per record in input order what the extraction pipeline
// reads after encoding. A batch is a value built and used by one caller, and never changes.
#pragma once

#include <Processor/MappedIndex.h>
#include <Processor/SchemaMap.h>
#include <Tokenizer/TokenId.h>

#include <mlx/array.h>
#include <mlx/device.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace gliner2 {

struct PreprocessedBatch {
    mlx::core::array inputIds;       // int32 [B, L]: row r holds record r's ids, then 0 up to L
    mlx::core::array attentionMask;  // int32 [B, L]: 1 for each id, 0 for each padding position
    std::vector<std::vector<MappedIndex>> mappedIndices{};  // per record, one per real id
    std::vector<std::size_t> schemaCounts{};
    std::vector<std::size_t> originalLengths{};  // per record, its ids before padding
    std::vector<std::vector<SchemaMap>> structureLabels{};
    std::vector<std::vector<std::string>> taskTypes{};
    std::vector<std::vector<std::string>> textTokens{};
    std::vector<std::vector<std::vector<std::string>>> schemaTokensList{};
    std::vector<std::vector<std::size_t>> startMappings{};
    std::vector<std::vector<std::size_t>> endMappings{};
    std::vector<std::string> originalTexts{};
    std::vector<SchemaMap> originalSchemas{};

    // No records: both arrays are float32 zeros of shape [0, 0] and every list is empty.
    static PreprocessedBatch empty();
    bool isEmpty() const;
    // The number of records.
    std::size_t count() const;
    // Record r's ids without padding, read back from inputIds; empty for an index past the end.
    std::vector<TokenId> getInputIds(std::size_t record) const;
    // The batch unchanged: mlx arrays live in unified memory, so there is nothing to move.
    PreprocessedBatch onDevice(const mlx::core::Device& device) const;
};

// Two record types for training labels, declared for callers that build them; nothing in the
// runtime creates or reads them.
struct SpanPosition {
    int start = -1;
    int end = -1;

    static const SpanPosition invalid;  // (-1, -1)
    bool isValid() const { return start >= 0 && end >= 0; }
    bool operator==(const SpanPosition&) const = default;
};

struct StructureLabel {
    int count = 0;
    std::vector<std::vector<std::vector<std::optional<SpanPosition>>>> spans;
};

}  // namespace gliner2

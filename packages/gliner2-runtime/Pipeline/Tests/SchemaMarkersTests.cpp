// SchemaMarkersTests.cpp: the positions of each prompt's markers in a real model input, laid out by
// the schema transformer over a small tokenizer whose markers are special tokens. Only schema
// positions whose id the tokenizer names as one of the five markers count, each for its own prompt.
#include <Pipeline/SchemaMarkers.h>

#include <Processor/Schema.h>
#include <Processor/SchemaTransformer.h>
#include <Tokenizer/UnigramTokenizer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gliner2::MappedIndex;
using gliner2::SegmentType;
using gliner2::TokenId;

// Markers and separators as special tokens; every other text falls back to letters.
const char* const kTokenizerJson = R"json({
  "added_tokens": [
    {"id": 10, "content": "[P]", "special": true}, {"id": 11, "content": "[E]", "special": true},
    {"id": 12, "content": "[R]", "special": true}, {"id": 13, "content": "[L]", "special": true},
    {"id": 14, "content": "[C]", "special": true}, {"id": 15, "content": "[SEP_STRUCT]", "special": true},
    {"id": 16, "content": "[SEP_TEXT]", "special": true}
  ],
  "model": {"vocab": [["[PAD]", 0], ["[CLS]", 0], ["[SEP]", 0], ["[UNK]", 0], ["▁", -1], ["(", -1], [")", -1]]}
})json";

const gliner2::UnigramTokenizer& tokenizer() {
    static const gliner2::UnigramTokenizer instance(kTokenizerJson);
    return instance;
}

// The element texts at the given input positions.
std::vector<std::string> tokensAt(const gliner2::TransformedRecord& record,
                                  const std::vector<int>& positions) {
    std::vector<std::string> tokens;
    for (const int position : positions) {
        tokens.emplace_back(*tokenizer().idToToken(record.inputIds[static_cast<std::size_t>(position)]));
    }
    return tokens;
}

TEST(SchemaMarkers, FindsEachPromptsMarkersInOrder) {
    const gliner2::SchemaTransformer transformer(tokenizer(), gliner2::TokenPoolingType::first);
    gliner2::Schema schema;
    schema.entities(std::vector<std::string>{"person", "app"}).relations({"works_for"});
    schema.classification("mood", {"good", "bad", "odd"});
    // The text holds marker texts too: they are words, not markers.
    const gliner2::TransformedRecord record = transformer.transform("see [E] and [P] here", schema.build());
    const std::vector<std::vector<int>> positions = gliner2::schemaMarkerPositions(
        record.mappedIndices, record.numSchemas(), record.inputIds, tokenizer());
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_EQ(tokensAt(record, positions[0]), (std::vector<std::string>{"[P]", "[E]", "[E]"}));
    EXPECT_EQ(tokensAt(record, positions[1]), (std::vector<std::string>{"[P]", "[R]", "[R]"}));
    EXPECT_EQ(tokensAt(record, positions[2]), (std::vector<std::string>{"[P]", "[L]", "[L]", "[L]"}));
    for (std::size_t prompt = 0; prompt < positions.size(); ++prompt) {
        for (const int position : positions[prompt]) {
            const MappedIndex& mapped = record.mappedIndices[static_cast<std::size_t>(position)];
            EXPECT_EQ(mapped.segmentType, SegmentType::schema);
            EXPECT_EQ(mapped.schemaIndex, prompt);
        }
    }
}

TEST(SchemaMarkers, PassesOverWhatIsNoMarkerOfAKnownPrompt) {
    const std::vector<MappedIndex> mapping = {
        {SegmentType::schema, 0, 0},  // "[P]" of prompt 0
        {SegmentType::schema, 1, 0},  // an id the tokenizer does not know
        {SegmentType::schema, 2, 0},  // "[SEP_STRUCT]": a separator, no marker
        {SegmentType::schema, 3, 5},  // "[E]" of a prompt that does not exist
        {SegmentType::text, 4, 1},    // "[E]" among the words
        {SegmentType::schema, 5, 0},  // "[C]", but past the ids
    };
    const std::vector<TokenId> ids = {10, 999, 15, 11, 11};
    const std::vector<std::vector<int>> positions =
        gliner2::schemaMarkerPositions(mapping, 1, ids, tokenizer());
    EXPECT_EQ(positions, (std::vector<std::vector<int>>{{0}}));
}

}  // namespace

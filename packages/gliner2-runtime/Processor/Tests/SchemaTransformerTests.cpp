// SchemaTransformerTests.cpp: the model input of one text under one schema: prompts per task kind,
// the element sequence with its separators, and the mapping of every sub-token id back to its
// element, segment and schema. Ids come from the tokenizer's test fixture (FixtureTransformer.h).
#include "FixtureTransformer.h"

#include <Processor/Schema.h>
#include <Processor/SchemaTransformer.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using gliner2::MappedIndex;
using gliner2::SchemaMap;
using gliner2::SchemaTransformer;
using gliner2::SegmentType;
using gliner2::TokenId;
using gliner2::TransformedRecord;
using gliner2::testing::fixtureTransformer;
using Elements = std::vector<std::string>;
using Labels = std::vector<std::string>;

// The ids that element `position` of the input produced.
std::vector<TokenId> idsOfElement(const TransformedRecord& record, std::size_t position) {
    std::vector<TokenId> ids;
    for (std::size_t i = 0; i < record.mappedIndices.size(); ++i) {
        if (record.mappedIndices[i].originalIndex == position) {
            ids.push_back(record.inputIds[i]);
        }
    }
    return ids;
}

// The distinct mappings of element `position`'s ids: one for an element that gave ids, none else.
std::set<std::pair<SegmentType, std::size_t>> mappingsOfElement(const TransformedRecord& record,
                                                                std::size_t position) {
    std::set<std::pair<SegmentType, std::size_t>> mappings;
    for (const MappedIndex& mapped : record.mappedIndices) {
        if (mapped.originalIndex == position) {
            mappings.insert({mapped.segmentType, mapped.schemaIndex});
        }
    }
    return mappings;
}

TEST(SchemaTransformer, NormalizesTheText) {
    struct NormalizeCase {
        const char* text;
        const char* expected;
    };
    const NormalizeCase cases[] = {
        {"", "."},           {"Hello", "Hello."}, {"Really?", "Really?"},    {"Wow!", "Wow!"},
        {"done ", "done ."}, {"end.", "end."},    {"a.\u0301", "a.\u0301."},  // "." with a mark is no "."
        {"\xff", "\uFFFD."},
    };
    for (const NormalizeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string once = SchemaTransformer::normalizeText(c.text);
        EXPECT_EQ(once, c.expected);
        EXPECT_EQ(SchemaTransformer::normalizeText(once), once);
    }
    const TransformedRecord empty =
        fixtureTransformer().transform("", gliner2::testing::recorderEntitySchema());
    EXPECT_EQ(empty.text, ".");
    EXPECT_EQ(empty.textTokens, Elements{"."});
    EXPECT_EQ(empty.startTokenIdx, std::vector<std::size_t>{0});
    EXPECT_EQ(empty.endTokenIdx, std::vector<std::size_t>{1});
}

TEST(SchemaTransformer, LaysOutTheRecordersEntitySchema) {
    const SchemaTransformer& transformer = fixtureTransformer();
    const TransformedRecord record =
        transformer.transform("Editing config in VS Code", gliner2::testing::recorderEntitySchema());

    const Elements prompt{
        "(",        "[P]",       "entities", "(",        "[E]",     "software tool", "[E]",
        "app",      "[E]",       "company",  "[E]",      "website", "[E]",           "programming language",
        "[E]",      "framework", "[E]",      "platform", "[E]",     "person",        "[E]",
        "location", "[E]",       "event",    ")",        ")"};
    EXPECT_EQ(record.schemaTokensList, std::vector<Elements>{prompt});
    EXPECT_EQ(record.numSchemas(), 1u);
    EXPECT_EQ(record.taskTypes, Elements{"entities"});
    EXPECT_EQ(record.structureLabels, std::vector<SchemaMap>{SchemaMap::parse("[1, []]")});
    EXPECT_EQ(record.text, "Editing config in VS Code.");
    EXPECT_EQ(record.textTokens, (Elements{"editing", "config", "in", "vs", "code", "."}));
    EXPECT_EQ(record.startTokenIdx, (std::vector<std::size_t>{0, 8, 15, 18, 21, 25}));
    EXPECT_EQ(record.endTokenIdx, (std::vector<std::size_t>{7, 14, 17, 20, 25, 26}));

    // Positions 0 … 25 are the prompt (schema 0), 26 "[SEP_TEXT]", 27 … 32 the words (schema 1).
    EXPECT_EQ(idsOfElement(record, 1), std::vector<TokenId>{100});   // [P]
    EXPECT_EQ(idsOfElement(record, 4), std::vector<TokenId>{101});   // [E]
    EXPECT_EQ(idsOfElement(record, 26), std::vector<TokenId>{102});  // [SEP_TEXT]
    EXPECT_EQ(mappingsOfElement(record, 25),
              (std::set<std::pair<SegmentType, std::size_t>>{{SegmentType::schema, 0}}));
    EXPECT_EQ(mappingsOfElement(record, 26),
              (std::set<std::pair<SegmentType, std::size_t>>{{SegmentType::sep, 1}}));
    EXPECT_EQ(mappingsOfElement(record, 27),
              (std::set<std::pair<SegmentType, std::size_t>>{{SegmentType::text, 1}}));
    EXPECT_EQ(mappingsOfElement(record, 32),
              (std::set<std::pair<SegmentType, std::size_t>>{{SegmentType::text, 1}}));
    // "software tool" is one element of two words: all its sub-tokens carry position 5.
    EXPECT_GT(idsOfElement(record, 5).size(), 2u);
    EXPECT_EQ(mappingsOfElement(record, 5).size(), 1u);

    // Every element is encoded on its own, in order, and nothing else is added.
    std::vector<TokenId> expected;
    Elements elements = prompt;
    elements.push_back("[SEP_TEXT]");
    elements.insert(elements.end(), record.textTokens.begin(), record.textTokens.end());
    for (const std::string& element : elements) {
        const std::vector<TokenId> ids = transformer.tokenizer().encode(element);
        expected.insert(expected.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(record.inputIds, expected);
    EXPECT_EQ(record.mappedIndices.size(), record.inputIds.size());
}

TEST(SchemaTransformer, JoinsPromptsWithOneSeparatorThatBelongsToThePromptItCloses) {
    const SchemaMap schema = gliner2::Schema()
                                 .entities(Labels{"person"})
                                 .classification("sentiment", Labels{"positive", "negative"})
                                 .build();
    const TransformedRecord record = fixtureTransformer().transform("Nice", schema);
    // 0 … 7 the entity prompt, 8 "[SEP_STRUCT]", 9 … 18 the classification prompt, 19 "[SEP_TEXT]".
    ASSERT_EQ(record.numSchemas(), 2u);
    EXPECT_EQ(record.taskTypes, (Elements{"entities", "classifications"}));
    EXPECT_EQ(idsOfElement(record, 8), std::vector<TokenId>{103});
    EXPECT_EQ(mappingsOfElement(record, 8),
              (std::set<std::pair<SegmentType, std::size_t>>{{SegmentType::schema, 0}}));
    EXPECT_EQ(idsOfElement(record, 10), std::vector<TokenId>{100});  // the second prompt's [P]
    EXPECT_EQ(mappingsOfElement(record, 10),
              (std::set<std::pair<SegmentType, std::size_t>>{{SegmentType::schema, 1}}));
    EXPECT_EQ(idsOfElement(record, 13), std::vector<TokenId>{106});  // [L]
    EXPECT_EQ(mappingsOfElement(record, 19),
              (std::set<std::pair<SegmentType, std::size_t>>{{SegmentType::sep, 2}}));
    EXPECT_EQ(mappingsOfElement(record, 20),
              (std::set<std::pair<SegmentType, std::size_t>>{{SegmentType::text, 2}}));
}

TEST(SchemaTransformer, WithoutPromptsTheInputStartsWithTheTextSeparator) {
    const TransformedRecord record =
        fixtureTransformer().transform("Hi", SchemaMap::parse(R"({"entities": [], "unknown": 1})"));
    EXPECT_EQ(record.numSchemas(), 0u);
    ASSERT_FALSE(record.mappedIndices.empty());
    EXPECT_EQ(record.inputIds.front(), 102);
    EXPECT_EQ(record.mappedIndices.front(), (MappedIndex{SegmentType::sep, 0, 0}));
    EXPECT_EQ(record.mappedIndices.back(), (MappedIndex{SegmentType::text, 2, 0}));  // "."
}

TEST(SchemaTransformer, BuildsOnePromptPerTask) {
    struct PromptCase {
        const char* name;
        const char* schema;
        std::vector<Elements> prompts;
        Elements taskTypes;
        const char* labelValues;  // JSON list of each prompt's label value
    };
    const PromptCase cases[] = {
        {"entity types without an order are sorted by code point",
         R"({"entities": {"zeta": "", "alpha": "", "Beta": ""}})",
         {{"(", "[P]", "entities", "(", "[E]", "Beta", "[E]", "alpha", "[E]", "zeta", ")", ")"}},
         {"entities"},
         "[[1, []]]"},
        {"an order that is not a list of texts is ignored",
         R"({"entities": {"b": "", "a": ""}, "_entity_order": ["b", 1]})",
         {{"(", "[P]", "entities", "(", "[E]", "a", "[E]", "b", ")", ")"}},
         {"entities"},
         "[[1, []]]"},
        {"descriptions join the header",
         R"({"entities": {"person": "", "app": ""}, "_entity_order": ["person", "app"],
            "entity_descriptions": {"person": "a human being", "app": 7}})",
         {{"(", "[P]", "entities [DESCRIPTION] person: a human being", "(", "[E]", "person", "[E]", "app",
           ")", ")"}},
         {"entities"},
         "[[1, []]]"},
        {"a relation lists head then tail",
         R"({"relations": [{"works_for": {"tail": "", "head": ""}}]})",
         {{"(", "[P]", "works_for", "(", "[R]", "head", "[R]", "tail", ")", ")"}},
         {"relations"},
         "[[1, []]]"},
        {"a relation order is kept",
         R"({"relations": [{"r": {"head": "", "tail": ""}}], "_relation_orders": {"r": ["tail", "head"]}})",
         {{"(", "[P]", "r", "(", "[R]", "tail", "[R]", "head", ")", ")"}},
         {"relations"},
         "[[1, []]]"},
        {"a classification marks its true labels",
         R"({"classifications": [{"task": "t", "labels": ["a", "b", "c"], "true_label": ["b"]}]})",
         {{"(", "[P]", "t", "(", "[L]", "a", "[L]", "b", "[L]", "c", ")", ")"}},
         {"classifications"},
         "[[0, 1, 0]]"},
        {"a classification without labels still has a prompt",
         R"({"classifications": [{"task": "t", "labels": []}]})",
         {{"(", "[P]", "t", "(", ")", ")"}},
         {"classifications"},
         "[[]]"},
        {"a structure with its field order and descriptions",
         R"({"json_structures": [{"product": {"price": "", "name": ""}}], "_field_orders": {"product": ["price", "name"]},
            "json_descriptions": {"product": {"name": "what it is called"}}})",
         {{"(", "[P]", "product [DESCRIPTION] name: what it is called", "(", "[C]", "price", "[C]", "name",
           ")", ")"}},
         {"json_structures"},
         "[[1, []]]"},
        {"a structure without an order sorts its fields",
         R"({"json_structures": [{"s": {"b": "", "a": ""}}]})",
         {{"(", "[P]", "s", "(", "[C]", "a", "[C]", "b", ")", ")"}},
         {"json_structures"},
         "[[1, []]]"},
        {"task kinds come structures, entities, relations, classifications",
         R"({"classifications": [{"task": "c", "labels": ["x"]}], "relations": [{"r": {"head": ""}}],
            "entities": {"e": ""}, "json_structures": [{"s": {"f": ""}}]})",
         {{"(", "[P]", "s", "(", "[C]", "f", ")", ")"},
          {"(", "[P]", "entities", "(", "[E]", "e", ")", ")"},
          {"(", "[P]", "r", "(", "[R]", "head", ")", ")"},
          {"(", "[P]", "c", "(", "[L]", "x", ")", ")"}},
         {"json_structures", "entities", "relations", "classifications"},
         "[[1, []], [1, []], [1, []], [0]]"},
        {"malformed parts give no prompt",
         R"({"entities": ["a"], "relations": [{"r": "no fields"}, 3], "json_structures": [{"s": {}}, "x"],
            "classifications": [{"task": 1, "labels": ["a"]}, {"task": "t", "labels": "a"}, {"task": "u", "labels": ["a", 2]}]})",
         {},
         {},
         "[]"},
        {"a schema that is not a map", "[1, 2]", {}, {}, "[]"},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TransformedRecord record = fixtureTransformer().transform("x", SchemaMap::parse(c.schema));
        EXPECT_EQ(record.schemaTokensList, c.prompts);
        EXPECT_EQ(record.taskTypes, c.taskTypes);
        EXPECT_EQ(SchemaMap(record.structureLabels), SchemaMap::parse(c.labelValues));
        EXPECT_EQ(record.schema, SchemaMap::parse(c.schema)) << "the schema is carried unchanged";
    }
}

TEST(SchemaTransformer, PutsChoiceFieldsInFrontOfTheWords) {
    gliner2::Schema schema;
    schema.structure("product")
        .field("name")
        .field("color", "str", Labels{"red", "blue"})
        .field("size", "str", Labels{"s", "m"})
        .done();
    const TransformedRecord record = fixtureTransformer().transform("Red shirt", schema.build());
    const Elements prefix{"(", "product:", "color", "(", "red", "|", "blue", ")",
                          ",", "size",     "(",     "s", "|",   "m", ")",    ")"};
    Elements expected = prefix;
    expected.insert(expected.end(), {"red", "shirt", "."});
    EXPECT_EQ(record.textTokens, expected);
    // The offsets describe the words only.
    EXPECT_EQ(record.startTokenIdx, (std::vector<std::size_t>{0, 4, 9}));
    EXPECT_EQ(record.endTokenIdx, (std::vector<std::size_t>{3, 9, 10}));
    // The prompt is the structure's (0 … 11); "[SEP_TEXT]" is 12 and the prefix is text from 13 on.
    EXPECT_EQ(record.schemaTokensList.front(),
              (Elements{"(", "[P]", "product", "(", "[C]", "name", "[C]", "color", "[C]", "size", ")", ")"}));
    EXPECT_EQ(mappingsOfElement(record, 12),
              (std::set<std::pair<SegmentType, std::size_t>>{{SegmentType::sep, 1}}));
    EXPECT_EQ(mappingsOfElement(record, 13),
              (std::set<std::pair<SegmentType, std::size_t>>{{SegmentType::text, 1}}));
}

TEST(SchemaTransformer, AnElementWithoutPiecesKeepsItsPosition) {
    const TransformedRecord record =
        fixtureTransformer().transform("Hi", gliner2::Schema().entities(Labels{"a", " "}).build());
    // 0 "(", 1 "[P]", 2 "entities", 3 "(", 4 "[E]", 5 "a", 6 "[E]", 7 " ", 8 ")", 9 ")", 10 "[SEP_TEXT]".
    EXPECT_TRUE(idsOfElement(record, 7).empty());
    EXPECT_EQ(idsOfElement(record, 6), std::vector<TokenId>{101});
    EXPECT_EQ(idsOfElement(record, 10), std::vector<TokenId>{102});
}

TEST(SchemaTransformer, IsMadeFromAModelFolder) {
    const SchemaTransformer transformer = SchemaTransformer::createFromLocalDirectory(
        gliner2::testing::tokenizerFixtureFolder(), gliner2::TokenPoolingType::max);
    EXPECT_EQ(transformer.tokenPooling(), gliner2::TokenPoolingType::max);
    EXPECT_FALSE(transformer.isTraining());
    EXPECT_EQ(transformer.tokenizer().namedIds().pTokenId, 100);
    EXPECT_THROW(
        SchemaTransformer::createFromLocalDirectory(gliner2::testing::tokenizerFixtureFolder() / "missing",
                                                    gliner2::TokenPoolingType::first),
        std::filesystem::filesystem_error);
}

TEST(SchemaTransformer, NamesItsEnumerationsWithTheirRawTexts) {
    using gliner2::TokenPoolingType;
    for (const auto& [pooling, text] :
         {std::pair{TokenPoolingType::first, "first"}, std::pair{TokenPoolingType::mean, "mean"},
          std::pair{TokenPoolingType::max, "max"}}) {
        EXPECT_EQ(gliner2::tokenPoolingText(pooling), text);
        EXPECT_EQ(gliner2::tokenPoolingFromText(text), pooling);
    }
    EXPECT_EQ(gliner2::tokenPoolingFromText("sum"), std::nullopt);
    EXPECT_EQ(gliner2::segmentTypeText(SegmentType::sep), "sep");
}

}  // namespace

// SpanTaskDecodingTests.cpp: the values of entity, relation and structure prompts, decoded from
// hand-made score tensors [instances, fields, start words, widths] over "Alice met Bob in Paris"
// (five words). Each table row changes one rule: which instance counts, whose threshold applies,
// which span a role or a single-value field takes, when an instance is kept, how the flags render.
#include "ScoreArrays.h"

#include <Decoding/SpanTaskDecoding.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using decoding_test::scoreTensor;
using decoding_test::ScoreTensor;
using gliner2::ResultValue;
using gliner2::SchemaMetadata;
using gliner2::SpanDecoder;
using gliner2::SpanTaskContext;
using Labels = std::vector<std::string>;
using Matrix = std::vector<std::vector<float>>;
using Mapping = ResultValue::Mapping;
using List = ResultValue::List;

const std::string kPhrase = "Alice met Bob in Paris";
const std::vector<std::size_t> kStarts{0, 6, 10, 14, 17};
const std::vector<std::size_t> kEnds{5, 9, 13, 16, 22};
const SpanDecoder kDecoder2(2);  // spans of at most two words

// A [5, 2] matrix (five start words, widths 1 and 2) of zeros with the given one-word scores.
Matrix words(std::vector<std::pair<int, float>> scored) {
    Matrix matrix(5, std::vector<float>(2, 0.0f));
    for (const auto& [word, score] : scored) {
        matrix[static_cast<std::size_t>(word)][0] = score;
    }
    return matrix;
}

// The same matrix with `prefix` rows of high scores in front: a classification prefix.
Matrix withPrefix(Matrix matrix, int prefix) {
    matrix.insert(matrix.begin(), static_cast<std::size_t>(prefix), std::vector<float>(2, 0.99f));
    return matrix;
}

struct Flags {
    bool confidence = true;
    bool spans = false;
};

SpanTaskContext contextFor(const SchemaMetadata& metadata, const gliner2::ChoiceFields& choices,
                           Flags flags) {
    return {kDecoder2, 5, kPhrase, kStarts, kEnds, 0.5f, metadata, choices, flags.confidence, flags.spans};
}

ResultValue span(const char* text, float confidence) {
    return ResultValue(Mapping{{"text", ResultValue(text)}, {"confidence", ResultValue(confidence)}});
}

ResultValue list(List items) {
    return ResultValue(std::move(items));
}

TEST(SpanTaskDecoding, EntitiesComeFromTheFirstInstanceUnderEachLabelsThreshold) {
    struct EntityCase {
        const char* name;
        ScoreTensor scores;
        Labels labels;
        SchemaMetadata metadata;
        Mapping expected;
    };
    SchemaMetadata strictPerson;
    strictPerson.entityMetadata["person"].threshold = 0.8f;
    SchemaMetadata noThresholdOfItsOwn;
    noThresholdOfItsOwn.entityMetadata["person"].dtype = "str";
    const EntityCase cases[] = {
        {"only instance 0 counts",
         {{words({{0, 0.9f}})}, {words({{2, 0.95f}})}},
         {"person"},
         {},
         {{"person", list({span("Alice", 0.9f)})}}},
        {"a label's own threshold; the others use the call's",
         {{words({{0, 0.7f}}), words({{0, 0.7f}})}},
         {"person", "place"},
         strictPerson,
         {{"person", list({})}, {"place", list({span("Alice", 0.7f)})}}},
        {"metadata without a threshold leaves the call's",
         {{words({{0, 0.7f}})}},
         {"person"},
         noThresholdOfItsOwn,
         {{"person", list({span("Alice", 0.7f)})}}},
        {"every label gets a list, most confident first",
         {{words({{0, 0.6f}, {4, 0.9f}}), words({})}},
         {"person", "place"},
         {},
         {{"person", list({span("Paris", 0.9f), span("Alice", 0.6f)})}, {"place", list({})}}},
        {"a label without a field row is left out",
         {{words({})}},
         {"person", "place"},
         {},
         {{"person", list({})}}},
    };
    for (const EntityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const gliner2::ChoiceFields none;
        EXPECT_EQ(gliner2::decodeEntities(scoreTensor(c.scores), c.labels, contextFor(c.metadata, none, {})),
                  ResultValue(c.expected));
    }
}

TEST(SpanTaskDecoding, RelationsTakeEachRolesFirstSpanAndNeedAHeadAndATail) {
    struct RelationCase {
        const char* name;
        ScoreTensor scores;
        Labels roles;
        Flags flags;
        List expected;
    };
    const Matrix aliceOrBob = words({{0, 0.6f}, {2, 0.9f}});
    const Matrix paris = words({{4, 0.8f}});
    const Mapping headAlice{{"text", ResultValue("Alice")},
                            {"start", ResultValue(std::int64_t{0})},
                            {"end", ResultValue(std::int64_t{5})}};
    const Mapping tailParis{{"text", ResultValue("Paris")},
                            {"start", ResultValue(std::int64_t{17})},
                            {"end", ResultValue(std::int64_t{22})}};
    const RelationCase cases[] = {
        {"the earliest start word, not the most confident",
         {{aliceOrBob, paris}},
         {"head", "tail"},
         {},
         {ResultValue(Mapping{{"head", span("Alice", 0.6f)}, {"tail", span("Paris", 0.8f)}})}},
        {"no tail above the threshold: no instance",
         {{aliceOrBob, words({{4, 0.4f}})}},
         {"head", "tail"},
         {},
         {}},
        {"both flags off: text pairs, one per instance",
         {{aliceOrBob, paris}, {paris, aliceOrBob}},
         {"head", "tail"},
         {false, false},
         {ResultValue(ResultValue::TextPair{"Alice", "Paris"}),
          ResultValue(ResultValue::TextPair{"Paris", "Alice"})}},
        {"offsets without confidence",
         {{aliceOrBob, paris}},
         {"head", "tail"},
         {false, true},
         {ResultValue(Mapping{{"head", ResultValue(headAlice)}, {"tail", ResultValue(tailParis)}})}},
        {"a third role is ignored",
         {{aliceOrBob, paris, words({})}},
         {"head", "tail", "when"},
         {false, false},
         {ResultValue(ResultValue::TextPair{"Alice", "Paris"})}},
        {"one role only: no instance", {{aliceOrBob}}, {"head"}, {}, {}},
        {"a role without a field row has no span", {{aliceOrBob}}, {"head", "tail"}, {}, {}},
    };
    for (const RelationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SchemaMetadata metadata;
        const gliner2::ChoiceFields none;
        EXPECT_EQ(
            gliner2::decodeRelations(scoreTensor(c.scores), c.roles, contextFor(metadata, none, c.flags)),
            list(c.expected));
    }
}

TEST(SpanTaskDecoding, StructuresKeepInstancesThatFoundSomething) {
    struct StructureCase {
        const char* name;
        ScoreTensor scores;
        Labels fields;
        List expected;
    };
    SchemaMetadata metadata;
    metadata.fieldMetadata["trip.who"] = {"str", std::nullopt, std::nullopt};
    metadata.fieldMetadata["trip.where"] = {"list", 0.7f, std::nullopt};
    metadata.fieldMetadata["trip.colour"] = {"str", std::nullopt, std::vector<std::string>{"red", "blue"}};
    const gliner2::ChoiceFields choices{{"trip.colour", {"red", "blue"}}};
    const StructureCase cases[] = {
        {"a list field without spans: the instance is dropped", {{words({})}}, {"stops"}, {}},
        {"a list field with a span keeps it",
         {{words({{1, 0.6f}})}},
         {"stops"},
         {ResultValue(Mapping{{"stops", list({span("met", 0.6f)})}})}},
        {"a single-value field takes the earliest span; one without a span has no entry",
         {{words({{2, 0.6f}, {4, 0.9f}}), words({})}, {words({}), words({{0, 0.9f}})}},
         {"who", "stops"},
         {ResultValue(Mapping{{"who", span("Bob", 0.6f)}, {"stops", list({})}}),
          ResultValue(Mapping{{"stops", list({span("Alice", 0.9f)})}})}},
        {"a field's own threshold",
         {{words({{4, 0.65f}})}, {words({{4, 0.75f}})}},
         {"where"},
         {ResultValue(Mapping{{"where", list({span("Paris", 0.75f)})}})}},
        {"a choice field picks nothing without its prompt's tokens: no entry",
         {{words({{0, 0.99f}}), words({{4, 0.6f}})}},
         {"colour", "stops"},
         {ResultValue(Mapping{{"stops", list({span("Paris", 0.6f)})}})}},
    };
    for (const StructureCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gliner2::decodeStructures("trip", scoreTensor(c.scores), c.fields,
                                            contextFor(metadata, choices, {})),
                  list(c.expected));
    }
}

TEST(SpanTaskDecoding, ReadsTheWordsAfterAClassificationPrefix) {
    // Two prefix positions come first on axis 2, scored high: they are no words of the text, and the
    // words' spans keep their own offsets.
    const ScoreTensor scores = {{withPrefix(words({{1, 0.8f}}), 2), withPrefix(words({{2, 0.7f}}), 2)}};
    const SchemaMetadata metadata;
    const gliner2::ChoiceFields none;
    const SpanTaskContext context = contextFor(metadata, none, {true, true});
    const ResultValue entities = gliner2::decodeEntities(scoreTensor(scores), {"verb", "name"}, context);
    const auto offsetSpan = [](const char* text, float confidence, std::int64_t start, std::int64_t end) {
        return ResultValue(Mapping{{"text", ResultValue(text)},
                                   {"confidence", ResultValue(confidence)},
                                   {"start", ResultValue(start)},
                                   {"end", ResultValue(end)}});
    };
    EXPECT_EQ(entities, ResultValue(Mapping{{"verb", list({offsetSpan("met", 0.8f, 6, 9)})},
                                            {"name", list({offsetSpan("Bob", 0.7f, 10, 13)})}}));
}

TEST(SpanTaskDecoding, EmptyValuesAndDispatchFollowTheTaskKind) {
    EXPECT_EQ(gliner2::emptySpanTaskResult("entities"), ResultValue(Mapping{}));
    EXPECT_EQ(gliner2::emptySpanTaskResult("relations"), list({}));
    EXPECT_EQ(gliner2::emptySpanTaskResult("json_structures"), list({}));

    const ScoreTensor scores = {{words({{0, 0.9f}}), words({{4, 0.9f}})}};
    const SchemaMetadata metadata;
    const gliner2::ChoiceFields none;
    const SpanTaskContext context = contextFor(metadata, none, {false, false});
    const Labels fields{"head", "tail"};
    EXPECT_EQ(
        gliner2::decodeSpanTask("entities", "entities", scoreTensor(scores), fields, context),
        ResultValue(Mapping{{"head", list({ResultValue("Alice")})}, {"tail", list({ResultValue("Paris")})}}));
    EXPECT_EQ(gliner2::decodeSpanTask("relations", "met", scoreTensor(scores), fields, context),
              list({ResultValue(ResultValue::TextPair{"Alice", "Paris"})}));
    EXPECT_EQ(gliner2::decodeSpanTask("json_structures", "trip", scoreTensor(scores), fields, context),
              list({ResultValue(
                  Mapping{{"head", list({ResultValue("Alice")})}, {"tail", list({ResultValue("Paris")})}})}));
}

}  // namespace

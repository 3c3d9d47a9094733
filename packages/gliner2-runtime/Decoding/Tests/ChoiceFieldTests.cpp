// ChoiceFieldTests.cpp: choosing among a structure field's choices by the scores at the positions of
// matching tokens, in list and single mode.
#include "ScoreArrays.h"

#include <Decoding/SpanDecoder.h>

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using decoding_test::scoreMatrix;
using decoding_test::scoreVector;
using gliner2::ResultValue;
using gliner2::SpanDecoder;
using Texts = std::vector<std::string>;

ResultValue textList(const Texts& texts) {
    ResultValue::List list;
    for (const std::string& text : texts) {
        list.emplace_back(text);
    }
    return ResultValue(std::move(list));
}

struct ChoiceCase {
    const char* name;
    std::vector<float> scores;  // one per token position
    Texts choices;
    Texts tokens;
    float threshold;
    std::optional<ResultValue> expected;
};

void expectChoice(const ChoiceCase& c, std::string_view dtype) {
    SCOPED_TRACE(c.name);
    const SpanDecoder decoder(8);
    EXPECT_EQ(decoder.decodeChoiceField(scoreVector(c.scores), c.choices, c.tokens, c.threshold, dtype),
              c.expected);
}

TEST(ChoiceField, ListModeReturnsEveryPassingChoiceOnceInChoiceOrder) {
    const ChoiceCase cases[] = {
        {"passing choices in the order of the choices, not of the scores",
         {0.6f, 0.9f, 0.2f},
         {"high", "low", "mid"},
         {"low", "high", "mid"},
         0.5f,
         textList({"high", "low"})},
        {"a score at the threshold passes", {0.5f}, {"yes"}, {"yes"}, 0.5f, textList({"yes"})},
        {"no passing choice is nothing, not an empty list",
         {0.1f, 0.2f},
         {"a", "b"},
         {"a", "b"},
         0.5f,
         std::nullopt},
        {"a choice listed twice is returned once",
         {0.9f},
         {"open", "open"},
         {"open"},
         0.5f,
         textList({"open"})},
        {"a choice without a matching token is passed over",
         {0.9f},
         {"open", "closed"},
         {"open"},
         0.5f,
         textList({"open"})},
        {"no tokens: every choice is passed over", {0.9f, 0.9f}, {"open", "closed"}, {}, 0.5f, std::nullopt},
        {"a token past the scores is passed over",
         {0.9f},
         {"open", "closed"},
         {"open", "closed"},
         0.5f,
         textList({"open"})},
        {"tokens are matched ignoring case", {0.9f}, {"Open"}, {"OPEN"}, 0.5f, textList({"Open"})},
        {"also beyond ASCII", {0.9f}, {"ÉTÉ"}, {"été"}, 0.5f, textList({"ÉTÉ"})},
        {"a threshold that is not a number lets nothing pass",
         {0.9f},
         {"open"},
         {"open"},
         std::numeric_limits<float>::quiet_NaN(),
         std::nullopt},
    };
    for (const ChoiceCase& c : cases) {
        expectChoice(c, "list");
    }
}

TEST(ChoiceField, SingleModeReturnsTheBestChoiceWhenItPasses) {
    const ChoiceCase cases[] = {
        {"the best of three", {0.6f, 0.9f, 0.7f}, {"a", "b", "c"}, {"a", "b", "c"}, 0.5f, ResultValue("b")},
        {"a tie keeps the choice listed first", {0.8f, 0.8f}, {"b", "a"}, {"a", "b"}, 0.5f, ResultValue("b")},
        {"a best score below the threshold is nothing",
         {0.3f, 0.4f},
         {"a", "b"},
         {"a", "b"},
         0.5f,
         std::nullopt},
        {"a best score at the threshold passes",
         {0.5f, 0.4f},
         {"a", "b"},
         {"a", "b"},
         0.5f,
         ResultValue("a")},
        {"no tokens is nothing", {0.9f}, {"a"}, {}, 0.5f, std::nullopt},
        {"a score that is not a number never becomes the best",
         {std::numeric_limits<float>::quiet_NaN(), 0.6f},
         {"a", "b"},
         {"a", "b"},
         0.5f,
         ResultValue("b")},
    };
    for (const ChoiceCase& c : cases) {
        expectChoice(c, "str");
    }
}

TEST(ChoiceField, TheFirstTokenThatContainsTheChoiceGivesItsPosition) {
    // "data" lies within "Database" at position 0, which wins over the exact "data" at position 1.
    const ChoiceCase cases[] = {
        {"the containing token comes first",
         {0.9f, 0.1f},
         {"data"},
         {"Database", "data"},
         0.5f,
         ResultValue("data")},
        {"so its score decides", {0.1f, 0.9f}, {"data"}, {"Database", "data"}, 0.5f, std::nullopt},
        {"a token inside the choice does not match",
         {0.9f, 0.1f},
         {"database"},
         {"data", "x database"},
         0.5f,
         std::nullopt},
    };
    for (const ChoiceCase& c : cases) {
        expectChoice(c, "str");
    }
}

TEST(ChoiceField, ReadsOneScorePerPositionAlongTheFirstAxis) {
    const SpanDecoder decoder(8);
    const Texts tokens{"a", "b"};
    // A column of one score per position reads like a vector.
    EXPECT_EQ(decoder.decodeChoiceField(scoreMatrix({{0.2f}, {0.9f}}), {"a", "b"}, tokens, 0.5f, "str"),
              ResultValue("b"));
    // An entry of several scores is not a score: the choice is passed over.
    EXPECT_EQ(
        decoder.decodeChoiceField(scoreMatrix({{0.9f, 0.9f}, {0.9f, 0.9f}}), {"a"}, tokens, 0.5f, "list"),
        std::nullopt);
    // A single number has no positions.
    EXPECT_EQ(decoder.decodeChoiceField(mx::array(0.9f), {"a"}, tokens, 0.5f, "list"), std::nullopt);
    // The empty prefix the pipeline hands over today.
    EXPECT_EQ(decoder.decodeChoiceField(mx::zeros({0, 8}), {"a"}, tokens, 0.5f, "list"), std::nullopt);
}

}  // namespace

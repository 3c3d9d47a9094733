// ResultValueTests.cpp: a result value keeps its kind: a float is no integer, a pair of texts no list.
#include <Decoding/ResultValue.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using gliner2::ResultValue;

TEST(ResultValue, KeepsItsKind) {
    const ResultValue values[] = {
        ResultValue("a"),
        ResultValue(1.0f),
        ResultValue(std::int64_t{1}),
        ResultValue(ResultValue::List{ResultValue("a"), ResultValue("b")}),
        ResultValue(ResultValue::Mapping{{"a", ResultValue("b")}}),
        ResultValue(ResultValue::TextPair{"a", "b"}),
    };
    for (std::size_t i = 0; i < std::size(values); ++i) {
        for (std::size_t j = 0; j < std::size(values); ++j) {
            EXPECT_EQ(values[i] == values[j], i == j) << values[i] << " and " << values[j];
        }
    }
    EXPECT_EQ(*values[0].asText(), "a");
    EXPECT_EQ(values[0].asFloat(), nullptr);
    EXPECT_EQ(*values[1].asFloat(), 1.0f);
    EXPECT_EQ(values[1].asInteger(), nullptr);
    EXPECT_EQ(*values[2].asInteger(), 1);
    EXPECT_EQ(values[3].asList()->size(), 2u);
    EXPECT_EQ(values[3].asTextPair(), nullptr);
    EXPECT_EQ(values[4].asMapping()->at("a"), ResultValue("b"));
    EXPECT_EQ(values[5].asTextPair()->second, "b");
}

TEST(ResultValue, PrintsLikeJson) {
    const ResultValue value(ResultValue::Mapping{
        {"entities", ResultValue(ResultValue::Mapping{
                         {"person", ResultValue(ResultValue::List{ResultValue(
                                        ResultValue::Mapping{{"text", ResultValue("Ana \"A\"")},
                                                             {"confidence", ResultValue(0.5f)},
                                                             {"start", ResultValue(std::int64_t{3})}})})}})},
        {"works_for", ResultValue(ResultValue::List{ResultValue(ResultValue::TextPair{"Ana", "Acme"})})},
    });
    std::ostringstream out;
    out << value;
    EXPECT_EQ(out.str(),
              R"({"entities": {"person": [{"confidence": 0.5f, "start": 3, "text": "Ana \"A\""}]}, )"
              R"("works_for": [("Ana", "Acme")]})");
}

}  // namespace

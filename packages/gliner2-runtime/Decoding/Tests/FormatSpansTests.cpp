// FormatSpansTests.cpp: the non-overlapping selection by confidence, its ties, and the four renderings
// of a kept span.
#include <Decoding/SpanDecoder.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using gliner2::ExtractedSpan;
using gliner2::ResultValue;
using gliner2::SpanDecoder;
using Spans = std::vector<ExtractedSpan>;
using Texts = std::vector<std::string>;

// The texts of a rendering made with both flags off.
Texts textsOf(const ResultValue::List& rendering) {
    Texts texts;
    for (const ResultValue& value : rendering) {
        const std::string* text = value.asText();
        texts.push_back(text != nullptr ? *text : "<not a text>");
    }
    return texts;
}

TEST(FormatSpans, KeepsTheMostConfidentSpansThatDoNotOverlap) {
    struct SelectionCase {
        const char* name;
        Spans spans;
        Texts expected;  // in the order returned
    };
    const SelectionCase cases[] = {
        {"no spans", {}, {}},
        {"touching spans are both kept, the more confident first",
         {{"Alice", 0.6f, 0, 5}, {"Bob", 0.7f, 5, 9}},
         {"Bob", "Alice"}},
        {"overlapping spans keep the more confident",
         {{"Alice", 0.6f, 0, 5}, {"e Bob", 0.7f, 4, 9}},
         {"e Bob"}},
        {"of equal confidence, the first in the input wins",
         {{"Alice", 0.8f, 0, 5}, {"e Bob", 0.8f, 4, 9}},
         {"Alice"}},
        {"the same the other way round", {{"e Bob", 0.8f, 4, 9}, {"Alice", 0.8f, 0, 5}}, {"e Bob"}},
        {"a one-word span more confident than the span around it wins",
         {{"New", 0.9f, 0, 3}, {"New York", 0.6f, 0, 8}, {"York", 0.5f, 4, 8}},
         {"New", "York"}},
        {"a span around more confident spans loses to them",
         {{"New York City", 0.7f, 0, 13}, {"New York", 0.8f, 0, 8}, {"City", 0.75f, 9, 13}},
         {"New York", "City"}},
        {"a kept span blocks only what it overlaps",
         {{"a", 0.1f, 0, 1}, {"b", 0.2f, 2, 3}, {"ab", 0.3f, 0, 3}, {"c", 0.4f, 4, 5}},
         {"c", "ab"}},
        {"equal texts at different places are both kept",
         {{"Bob", 0.5f, 0, 3}, {"Bob", 0.5f, 8, 11}},
         {"Bob", "Bob"}},
        {"a confidence that is not a number ranks last",
         {{"x", std::numeric_limits<float>::quiet_NaN(), 0, 1}, {"xy", 0.1f, 0, 2}, {"z", 0.2f, 3, 4}},
         {"z", "xy"}},
    };
    const SpanDecoder decoder(8);
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textsOf(decoder.formatSpans(c.spans, false, false)), c.expected);
    }
}

TEST(FormatSpans, RendersTextsOrMappingsByTheFlags) {
    using Mapping = ResultValue::Mapping;
    const ExtractedSpan span{"Bob", 0.75f, 9, 14};  // untrimmed " Bob " at 9 … 13
    struct RenderingCase {
        bool includeConfidence;
        bool includeSpans;
        ResultValue expected;
    };
    const RenderingCase cases[] = {
        {false, false, ResultValue("Bob")},
        {true, false, ResultValue(Mapping{{"text", ResultValue("Bob")}, {"confidence", ResultValue(0.75f)}})},
        {false, true,
         ResultValue(Mapping{{"text", ResultValue("Bob")},
                             {"start", ResultValue(std::int64_t{9})},
                             {"end", ResultValue(std::int64_t{14})}})},
        {true, true,
         ResultValue(Mapping{{"text", ResultValue("Bob")},
                             {"confidence", ResultValue(0.75f)},
                             {"start", ResultValue(std::int64_t{9})},
                             {"end", ResultValue(std::int64_t{14})}})},
    };
    const SpanDecoder decoder(8);
    for (const RenderingCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "confidence " << c.includeConfidence << ", spans " << c.includeSpans);
        EXPECT_EQ(decoder.formatSpans({span}, c.includeConfidence, c.includeSpans),
                  (ResultValue::List{c.expected}));
    }
}

}  // namespace

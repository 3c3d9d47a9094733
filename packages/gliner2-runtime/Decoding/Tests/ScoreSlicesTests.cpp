// ScoreSlicesTests.cpp: cutting a score tensor's axis 2 into the part before the text and the text,
// and decoding a field's matrix from the text part as the extraction pipeline does.
#include "ScoreArrays.h"
#include "SpanPrinting.h"

#include <Decoding/HostScores.h>
#include <Decoding/SpanDecoder.h>

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <vector>

namespace {

namespace mx = mlx::core;
using decoding_test::countingArray;
using gliner2::SpanDecoder;
using Values = std::vector<float>;

// The values of `scores` at positions first … last − 1 of axis 2, read the slow way.
Values valuesOfAxis2(const mx::array& scores, int first, int last) {
    const Values all = gliner2::hostScores(scores);
    const mx::Shape& shape = scores.shape();
    const int inner = shape.size() > 3 ? shape[3] : 1;
    Values values;
    for (int outer = 0; outer < shape[0] * shape[1]; ++outer) {
        for (int position = first; position < last; ++position) {
            for (int k = 0; k < inner; ++k) {
                values.push_back(all[static_cast<std::size_t>((outer * shape[2] + position) * inner + k)]);
            }
        }
    }
    return values;
}

TEST(ScoreSlices, CutAxisTwoIntoThePrefixAndTheText) {
    struct SliceCase {
        const char* name;
        std::size_t textLen;
        mx::Shape textShape;
        mx::Shape prefixShape;
        int textFrom;  // position on axis 2 where the text starts
    };
    // Scores [instances 2, fields 3, positions 5, widths 4].
    const mx::array scores = countingArray({2, 3, 5, 4});
    const SliceCase cases[] = {
        {"three text positions after two prefix positions", 3, {2, 3, 3, 4}, {2, 3, 2, 4}, 2},
        {"all text: the prefix is empty", 5, {2, 3, 5, 4}, {2, 3, 0, 4}, 0},
        {"more text than positions: all text, empty prefix", 9, {2, 3, 5, 4}, {2, 3, 0, 4}, 0},
        {"no text: all prefix", 0, {2, 3, 0, 4}, {2, 3, 5, 4}, 5},
    };
    const SpanDecoder decoder(4);
    for (const SliceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const mx::array text = decoder.getTextSpanScores(scores, c.textLen);
        const mx::array prefix = decoder.getChoiceFieldScores(scores, c.textLen);
        EXPECT_EQ(text.shape(), c.textShape);
        EXPECT_EQ(prefix.shape(), c.prefixShape);
        EXPECT_EQ(prefix.dtype(), mx::float32);
        EXPECT_EQ(gliner2::hostScores(text), valuesOfAxis2(scores, c.textFrom, 5));
        EXPECT_EQ(gliner2::hostScores(prefix), valuesOfAxis2(scores, 0, c.textFrom));
    }
}

TEST(ScoreSlices, OtherRanksKeepEveryOtherAxisWhole) {
    const SpanDecoder decoder(4);
    const mx::array threeAxes = countingArray({2, 3, 4});
    EXPECT_EQ(decoder.getTextSpanScores(threeAxes, 1).shape(), (mx::Shape{2, 3, 1}));
    EXPECT_EQ(gliner2::hostScores(decoder.getChoiceFieldScores(threeAxes, 1)),
              valuesOfAxis2(threeAxes, 0, 3));
    EXPECT_EQ(decoder.getChoiceFieldScores(threeAxes, 4).shape(), (mx::Shape{2, 3, 0}));

    const mx::array fiveAxes = mx::ones({1, 2, 3, 4, 5});
    EXPECT_EQ(decoder.getTextSpanScores(fiveAxes, 2).shape(), (mx::Shape{1, 2, 2, 4, 5}));
    EXPECT_EQ(decoder.getChoiceFieldScores(fiveAxes, 2).shape(), (mx::Shape{1, 2, 1, 4, 5}));

    // Fewer than three axes have no text axis: nothing on either side, and no failure.
    for (const mx::array& scores : {mx::ones({3, 4}), mx::ones({3}), mx::array(1.0f)}) {
        SCOPED_TRACE(scores.ndim());
        EXPECT_EQ(decoder.getTextSpanScores(scores, 1).shape(), (mx::Shape{0}));
        EXPECT_EQ(decoder.getChoiceFieldScores(scores, 1).shape(), (mx::Shape{0}));
    }
}

TEST(ScoreSlices, AFieldsTextMatrixDecodesAsTheModelScoredIt) {
    // Scores [count 1, fields 2, words 3, widths 2]; field 1 scores "met Bob" (word 1, width 2).
    std::vector<float> values(12, 0.0f);
    values[(1 * 3 + 1) * 2 + 1] = 0.8f;
    values[(0 * 3 + 0) * 2 + 0] = 0.7f;  // field 0: "Alice"
    const mx::array scores(values.begin(), {1, 2, 3, 2}, mx::float32);
    const SpanDecoder decoder(2);
    const mx::array fields = decoder.getTextSpanScores(scores, 3);
    const std::vector<std::size_t> starts{0, 6, 10};
    const std::vector<std::size_t> ends{5, 9, 13};
    using Spans = std::vector<gliner2::ExtractedSpan>;
    // Each field's matrix is a strided view of the tensor.
    EXPECT_EQ(
        decoder.findSpans(mx::take(mx::take(fields, 0, 0), 1, 0), 0.5f, 3, "Alice met Bob", starts, ends),
        (Spans{{"met Bob", 0.8f, 6, 13}}));
    EXPECT_EQ(
        decoder.findSpans(mx::take(mx::take(fields, 0, 0), 0, 0), 0.5f, 3, "Alice met Bob", starts, ends),
        (Spans{{"Alice", 0.7f, 0, 5}}));
}

}  // namespace

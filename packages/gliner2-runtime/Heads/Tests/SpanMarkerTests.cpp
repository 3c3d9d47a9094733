// SpanMarkerTests.cpp: the span marker head on hand-made weights of width 1, where every span vector
// can be worked out on paper: the start half comes first, the joined vector goes through a ReLU
// before outProject, the debug trace prints its exact lines, and loading reports what it finds.
// The arithmetic at real widths is checked against the float64 reference in Model/Tests.
#include <Heads/SpanRepLayer.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/MlxArrays.h>

#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::heads::SpanMarkerV0;
using gliner2::heads::SpanMode;
using gliner2::heads::SpanRepLayer;
using gliner2::layers::WeightMap;
using orvalen::testing::CapturedStandardOutput;
using orvalen::testing::floatValues;

mx::array matrix(std::vector<float> values, int rows, int columns) {
    return mx::array(values.begin(), {rows, columns});
}

// Width 1, widest span 2. start(x) = x − 5 and end(x) = x + 2 for x ≥ 0; outProject's first layer
// gives [s, −s, e, 0] and its last 10·relu(s) + 100·relu(−s) + e. With the ReLU on the joined vector
// s is never negative, so a span (i, j) is 10·relu(x_i − 5) + x_j + 2.
WeightMap handMadeWeights() {
    const mx::array zeros4 = mx::zeros({4});
    return {
        {"projectStart.layers.0.weight", matrix({1, 0, 0, 0}, 4, 1)},
        {"projectStart.layers.0.bias", zeros4},
        {"projectStart.layers.3.weight", matrix({1, 0, 0, 0}, 1, 4)},
        {"projectStart.layers.3.bias", mx::array({-5.0f})},
        {"projectEnd.layers.0.weight", matrix({1, 0, 0, 0}, 4, 1)},
        {"projectEnd.layers.0.bias", zeros4},
        {"projectEnd.layers.3.weight", matrix({1, 0, 0, 0}, 1, 4)},
        {"projectEnd.layers.3.bias", mx::array({2.0f})},
        {"outProject.layers.0.weight", matrix({1, 0, -1, 0, 0, 1, 0, 0}, 4, 2)},
        {"outProject.layers.0.bias", zeros4},
        {"outProject.layers.3.weight", matrix({10, 100, 1, 0}, 1, 4)},
        {"outProject.layers.3.bias", mx::array({0.0f})},
    };
}

struct HandMadeMarker {
    HandMadeMarker() {
        marker.update(handMadeWeights());
        marker.train(false);
    }
    SpanMarkerV0 marker{1, 2, 0.1f};
};

const mx::array kWords = mx::array({1.0f, 7.0f, 3.0f}, {1, 3, 1});
// The pairs a caller passes for three words and width 2: (2, 3) runs past the text and is (0, 0).
const mx::array kPairs = mx::array({0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 0, 0}, {1, 6, 2}, mx::int32);

TEST(SpanMarker, JoinsTheFirstWordsStartWithTheLastWordsEndThroughAReLU) {
    const HandMadeMarker head;
    const mx::array spans = head.marker(kWords, kPairs);
    EXPECT_EQ(spans.shape(), (mx::Shape{1, 3, 2, 1}));
    // (0,0) 0+1+2, (0,1) 0+7+2, (1,1) 20+9, (1,2) 20+5, (2,2) 0+5, masked (0,0) again. Without the
    // ReLU the spans starting at words 0 and 2 would add 100·(5 − x); end first would give 10·relu(x+2).
    EXPECT_EQ(floatValues(spans), (std::vector<float>{3, 9, 29, 25, 5, 3}));
}

TEST(SpanMarker, ReturnsOneVectorPerStartAndWidth) {
    SpanMarkerV0 marker(6, 8, 0.1f);
    marker.train(false);
    std::vector<int> pairs;
    for (int start = 0; start < 3; ++start) {
        for (int offset = 0; offset < 8; ++offset) {
            const bool inside = start + offset < 3;
            pairs.insert(pairs.end(), {inside ? start : 0, inside ? start + offset : 0});
        }
    }
    const mx::array spans =
        marker(mx::random::normal({1, 3, 6}), mx::array(pairs.begin(), {1, 24, 2}, mx::int32));
    EXPECT_EQ(spans.shape(), (mx::Shape{1, 3, 8, 6}));
}

TEST(SpanMarker, DebugTracePrintsEachStepAndChangesNothing) {
    const HandMadeMarker head;
    const std::vector<float> quiet = floatValues(head.marker(kWords, kPairs));
    CapturedStandardOutput output;
    const std::vector<float> traced = floatValues(head.marker(kWords, kPairs, true));
    EXPECT_EQ(traced, quiet);
    EXPECT_EQ(output.text(),
              "SpanMarkerV0 DEBUG:\n"
              "  h (input) L1: 11\n"
              "  start_rep L1: 8\n"
              "  end_rep L1: 17\n"
              "  start_span_rep L1: 18\n"
              "  end_span_rep L1: 34\n"
              "  cat (before relu) L1: 52\n"
              "  cat (after relu) L1: 38\n"
              "  --- outProject layer-by-layer trace ---\n"
              "    [0] Linear: L1=42\n"
              "        weight L1=3, bias L1=0\n"
              "    [1] ReLU: L1=38\n"
              "    [2] Dropout: L1=38\n"
              "    [3] Linear: L1=74\n"
              "        weight L1=111, bias L1=0\n"
              "  --- end trace ---\n"
              "  out_project output L1: 74\n");
}

// The quiet pass projects the two halves of outProject's first layer once per word instead of per
// span; it must give what the literal join-then-project of the traced pass gives, also after the
// weights are replaced.
TEST(SpanMarker, QuietPassMatchesTheLiteralJoinAfterEveryLoad) {
    SpanMarkerV0 marker(16, 3, 0.1f);
    marker.train(false);
    const mx::array words = mx::random::normal({2, 5, 16});
    std::vector<int> pairs;
    for (int record = 0; record < 2; ++record) {
        for (int start = 0; start < 5; ++start) {
            for (int offset = 0; offset < 3; ++offset) {
                const bool inside = start + offset < 5;
                pairs.insert(pairs.end(), {inside ? start : 0, inside ? start + offset : 0});
            }
        }
    }
    const mx::array spanIdx(pairs.begin(), {2, 15, 2}, mx::int32);
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        const mx::array quiet = marker(words, spanIdx);
        CapturedStandardOutput trace;
        EXPECT_LT(orvalen::testing::maxAbsDifference(quiet, marker(words, spanIdx, true)), 1e-5);
        marker.update({{"outProject.layers.0.weight", mx::random::normal({64, 32})}});
    }
}

TEST(SpanMarker, QuietWithoutDebug) {
    const HandMadeMarker head;
    CapturedStandardOutput output;
    mx::eval(head.marker(kWords, kPairs));
    EXPECT_EQ(output.text(), "");
}

// The checkpoint's names for the hand-made weights: "<prefix>.projectStart.0.weight" and so on.
WeightMap underPrefix(const std::string& prefix, const WeightMap& moduleNames) {
    WeightMap named;
    for (const auto& [name, tensor] : moduleNames) {
        std::string checkpointName = name;
        checkpointName.erase(checkpointName.find("layers."), 7);
        named.insert_or_assign(prefix + "." + checkpointName, tensor);
    }
    return named;
}

TEST(SpanRepLayer, LoadsTheTwelveTensorsUnderSpanRepLayerAndReportsThem) {
    SpanRepLayer layer(1, 2, SpanMode::markerV0, 0.1f);
    layer.train(false);
    CapturedStandardOutput output;
    layer.loadWeights(underPrefix("spanRep.spanRepLayer", handMadeWeights()), "spanRep");
    EXPECT_EQ(floatValues(layer(kWords, kPairs)), (std::vector<float>{3, 9, 29, 25, 5, 3}));
    const std::string text = output.text();
    EXPECT_EQ(text.substr(0, text.find('\n', text.find(".3.bias")) + 1),
              "SpanMarker loading from prefix: spanRep.spanRepLayer.projectStart\n"
              "  spanRep.spanRepLayer.projectStart.0.weight: FOUND [4, 1]\n"
              "  spanRep.spanRepLayer.projectStart.0.bias: FOUND [4]\n"
              "  spanRep.spanRepLayer.projectStart.3.weight: FOUND [1, 4]\n"
              "  spanRep.spanRepLayer.projectStart.3.bias: FOUND [1]\n");
    EXPECT_NE(text.find("SpanMarker loading from prefix: spanRep.spanRepLayer.outProject\n"
                        "  spanRep.spanRepLayer.outProject.0.weight: FOUND [4, 2]\n"),
              std::string::npos);
    EXPECT_EQ(text.find("MISSING"), std::string::npos);
}

TEST(SpanRepLayer, WithoutSpanTensorsReportsEachMissingOneAndKeepsItsWeights) {
    SpanRepLayer layer(1, 2, SpanMode::markerV0, 0.1f);
    const auto before = layer.parameters();
    CapturedStandardOutput output;
    layer.loadWeights({{"encoder.embeddings.word_embeddings.weight", mx::zeros({3, 1})}}, "spanRep");
    const std::string text = output.text();
    std::size_t missing = 0;
    for (std::size_t at = text.find(": ⚠️ MISSING\n"); at != std::string::npos;
         at = text.find(": ⚠️ MISSING\n", at + 1)) {
        ++missing;
    }
    EXPECT_EQ(missing, 12u);
    const std::string p = "spanRep.spanRepLayer.projectEnd";
    EXPECT_NE(text.find("SpanMarker loading from prefix: " + p +
                        "\n"
                        "  " +
                        p +
                        ".0.weight: ⚠️ MISSING\n"
                        "  " +
                        p +
                        ".0.bias: ⚠️ MISSING\n"
                        "  " +
                        p +
                        ".3.weight: ⚠️ MISSING\n"
                        "  " +
                        p +
                        ".3.bias: ⚠️ MISSING\n"
                        "⚠️ WARNING: weight is nil for '" +
                        p +
                        ".0', keeping random initialization!\n"
                        "⚠️ WARNING: bias is nil for '" +
                        p +
                        ".0', keeping random initialization!\n"
                        "❌ ERROR: No weights loaded for '" +
                        p +
                        ".0'!\n"
                        "⚠️ WARNING: weight is nil for '" +
                        p + ".3', keeping random initialization!\n"),
              std::string::npos)
        << text;
    for (const auto& [name, value] : layer.parameters()) {
        EXPECT_EQ(floatValues(value), floatValues(before.at(name))) << name;
    }
}

TEST(SpanMode, ReadsOnlyItsOneRawValue) {
    EXPECT_EQ(gliner2::heads::rawValue(SpanMode::markerV0), "markerV0");
    EXPECT_EQ(gliner2::heads::spanModeFromRawValue("markerV0"), SpanMode::markerV0);
    EXPECT_EQ(gliner2::heads::spanModeFromRawValue("marker_v0"), std::nullopt);
}

}  // namespace

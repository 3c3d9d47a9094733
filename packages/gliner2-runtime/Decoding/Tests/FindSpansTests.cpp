// FindSpansTests.cpp: which cells of a span score matrix become spans of the text: the threshold,
// the bounds of the words, the word maps and the text, trimming, and offsets in user-perceived
// characters (emoji, combining marks), also with the word splitter's own maps.
#include "ScoreArrays.h"
#include "SpanPrinting.h"

#include <Decoding/SpanDecoder.h>
#include <Processor/WhitespaceTokenSplitter.h>

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using decoding_test::scoreMatrix;
using gliner2::ExtractedSpan;
using gliner2::SpanDecoder;
using Offsets = std::vector<std::size_t>;
using Spans = std::vector<ExtractedSpan>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kJustBelowHalf = std::nextafter(0.5f, 0.0f);

// "Alice met Bob in Paris": five words, as the word splitter maps them.
const std::string kSentence = "Alice met Bob in Paris";
const Offsets kSentenceStarts{0, 6, 10, 14, 17};
const Offsets kSentenceEnds{5, 9, 13, 16, 22};

// A matrix over kSentence's five words.
struct SentenceCase {
    const char* name;
    std::vector<std::vector<float>> scores;  // [start word][width index]
    float threshold;
    Spans expected;
};

// A matrix over a text of its own, with its own word maps; threshold 0.5.
struct TextCase {
    const char* name;
    std::vector<std::vector<float>> scores;
    std::size_t textLen;
    std::string text;
    Offsets starts;
    Offsets ends;
    Spans expected;
};

const SpanDecoder kDecoder(8);

void expectSpans(const SentenceCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        kDecoder.findSpans(scoreMatrix(c.scores), c.threshold, 5, kSentence, kSentenceStarts, kSentenceEnds),
        c.expected);
}

void expectSpans(const TextCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kDecoder.findSpans(scoreMatrix(c.scores), 0.5f, c.textLen, c.text, c.starts, c.ends),
              c.expected);
}

TEST(FindSpans, KeepsScoresAtOrAboveTheThreshold) {
    const SentenceCase cases[] = {
        {"exactly at the threshold is found",
         {{0.5f, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
         0.5f,
         {{"Alice", 0.5f, 0, 5}}},
        {"just below is not", {{kJustBelowHalf, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0.5f, {}},
        {"a score that is not a number is skipped",
         {{kNaN, 0.9f}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
         0.5f,
         {{"Alice met", 0.9f, 0, 9}}},
        {"a threshold that is not a number lets nothing pass",
         {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
         kNaN,
         {}},
        {"overlapping and nested spans are all returned",
         {{0.9f, 0.8f}, {0.7f, 0}, {0, 0}, {0, 0}, {0, 0}},
         0.5f,
         {{"Alice", 0.9f, 0, 5}, {"Alice met", 0.8f, 0, 9}, {"met", 0.7f, 6, 9}}},
        {"at threshold zero every span inside the text, by start word, then width",
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
         0.0f,
         {{"Alice", 0, 0, 5},
          {"Alice met", 0, 0, 9},
          {"met", 0, 6, 9},
          {"met Bob", 0, 6, 13},
          {"Bob", 0, 10, 13},
          {"Bob in", 0, 10, 16},
          {"in", 0, 14, 16},
          {"in Paris", 0, 14, 22},
          {"Paris", 0, 17, 22}}},
        {"widths past the last word are dropped",
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0.9f, 0.9f}, {0.9f, 0.9f, 0.9f}},
         0.5f,
         {{"in Paris", 0.9f, 14, 22}, {"Paris", 0.9f, 17, 22}}},
    };
    for (const SentenceCase& c : cases) {
        expectSpans(c);
    }
}

TEST(FindSpans, DropsSpansOutsideTheWordsTheMapsAndTheText) {
    const std::vector<std::vector<float>> lastTwoWords{{0, 0}, {0, 0}, {0, 0}, {0.9f, 0.9f}, {0.9f, 0}};
    const TextCase cases[] = {
        {"rows past textLen are dropped",
         {{0, 0}, {0, 0}, {0.9f, 0.9f}, {0.9f, 0}, {0.9f, 0}},
         3,
         kSentence,
         kSentenceStarts,
         kSentenceEnds,
         {{"Bob", 0.9f, 10, 13}}},
        {"a start word without an entry in startMap is dropped",
         lastTwoWords,
         5,
         kSentence,
         Offsets{0, 6, 10, 14},
         kSentenceEnds,
         {{"in", 0.9f, 14, 16}, {"in Paris", 0.9f, 14, 22}}},
        {"an end word without an entry in endMap is dropped",
         lastTwoWords,
         5,
         kSentence,
         kSentenceStarts,
         Offsets{5, 9, 13, 16},
         {{"in", 0.9f, 14, 16}}},
        {"an end past the text is dropped",
         {{0.9f}, {0.9f}},
         2,
         "ab cd",
         Offsets{0, 3},
         Offsets{2, 6},
         {{"ab", 0.9f, 0, 2}}},
        {"a start at the text's end is dropped",
         {{0.9f}, {0.9f}},
         2,
         "ab",
         Offsets{0, 2},
         Offsets{2, 2},
         {{"ab", 0.9f, 0, 2}}},
        {"maps whose end comes before their start give no span",
         {{0.9f}},
         1,
         "abc",
         Offsets{2},
         Offsets{1},
         {}},
        {"the empty text has no spans", {{0.9f}}, 1, "", Offsets{0}, Offsets{0}, {}},
        {"no words, no spans", {{0.9f}}, 0, kSentence, kSentenceStarts, kSentenceEnds, {}},
    };
    for (const TextCase& c : cases) {
        expectSpans(c);
    }
}

TEST(FindSpans, TrimsSpacesAndTabsButKeepsTheUntrimmedOffsets) {
    const TextCase cases[] = {
        {"blanks at both ends", {{0.9f}}, 1, " \tBob\u00a0 ", Offsets{0}, Offsets{7}, {{"Bob", 0.9f, 0, 7}}},
        {"blanks only are dropped", {{0.9f}}, 1, "a \t\u3000 b", Offsets{1}, Offsets{5}, {}},
        {"inner blanks stay",
         {{0.9f}},
         1,
         " New  York ",
         Offsets{0},
         Offsets{11},
         {{"New  York", 0.9f, 0, 11}}},
        {"line breaks are not trimmed",
         {{0.9f}},
         1,
         "\nBob \n",
         Offsets{0},
         Offsets{6},
         {{"\nBob \n", 0.9f, 0, 6}}},
    };
    for (const TextCase& c : cases) {
        expectSpans(c);
    }
}

TEST(FindSpans, CountsUserPerceivedCharacters) {
    // Café with a combining acute, a thumbs-up with a skin tone, Zoë with a combining diaeresis:
    // characters C a f é ␠ 👍🏽 ␠ Z o ë ! — eleven, of many more bytes and UTF-16 units.
    const std::string text = "Cafe\u0301 👍🏽 Zoe\u0308!";
    const Offsets starts{0, 5, 7, 10};
    const Offsets ends{4, 6, 10, 11};
    const TextCase cases[] = {
        {"a span across an emoji of two code points",
         {{0, 0.9f}, {0, 0}, {0, 0}, {0, 0}},
         4,
         text,
         starts,
         ends,
         {{"Cafe\u0301 👍🏽", 0.9f, 0, 6}}},
        {"a word ending in a combining mark",
         {{0, 0}, {0, 0}, {0.9f, 0.8f}, {0, 0}},
         4,
         text,
         starts,
         ends,
         {{"Zoe\u0308", 0.9f, 7, 10}, {"Zoe\u0308!", 0.8f, 7, 11}}},
        {"a flag is one character",
         {{0.9f}, {0.9f}},
         2,
         "🇩🇪 x",
         Offsets{0, 2},
         Offsets{1, 3},
         {{"🇩🇪", 0.9f, 0, 1}, {"x", 0.9f, 2, 3}}},
        {"invalid UTF-8 counts as one U+FFFD, as the word splitter reads it",
         {{0.9f}},
         1,
         "a\xff"
         "b",
         Offsets{1},
         Offsets{2},
         {{"\uFFFD", 0.9f, 1, 2}}},
    };
    for (const TextCase& c : cases) {
        expectSpans(c);
    }
}

TEST(FindSpans, AgreesWithTheWordSplittersOffsets) {
    const std::string text = "Zoë 👍 moved to Zürich\u0301, then 東京.";
    const std::vector<gliner2::Token> words = gliner2::WhitespaceTokenSplitter().tokenize(text, false);
    ASSERT_EQ(gliner2::texts(words), (std::vector<std::string>{"Zoë", "👍", "moved", "to", "Zürich\u0301", ",",
                                                               "then", "東京", "."}));
    const std::size_t wordCount = words.size();

    // Every one- and two-word span passes; the spans give back the words and word pairs themselves.
    const SpanDecoder decoder(2);
    const Spans spans = decoder.findSpans(mx::ones({static_cast<int>(wordCount), 2}), 0.5f, wordCount, text,
                                          gliner2::starts(words), gliner2::ends(words));
    ASSERT_EQ(spans.size(), 2 * wordCount - 1);
    for (std::size_t w = 0; w < wordCount; ++w) {
        SCOPED_TRACE(words[w].text);
        const ExtractedSpan& single = spans[2 * w];
        EXPECT_EQ(single, (ExtractedSpan{words[w].text, 1.0f, words[w].start, words[w].end}));
    }
    EXPECT_EQ(spans[7], (ExtractedSpan{"to Zürich\u0301", 1.0f, 12, 21}));
}

TEST(FindSpans, ReadsViewsAndOtherDtypesAsFloat32Matrices) {
    const SpanDecoder decoder(2);
    const Offsets starts{0, 6, 10};
    const Offsets ends{5, 9, 13};
    // Transposed, so its buffer is column-major: [[0.9, 0.1], [0.1, 0.9], [0.9, 0.1]].
    const mx::array transposed = mx::transpose(scoreMatrix({{0.9f, 0.1f, 0.9f}, {0.1f, 0.9f, 0.1f}}));
    EXPECT_EQ(decoder.findSpans(transposed, 0.5f, 3, kSentence, starts, ends),
              (Spans{{"Alice", 0.9f, 0, 5}, {"met Bob", 0.9f, 6, 13}, {"Bob", 0.9f, 10, 13}}));

    const mx::array halfPrecision = mx::astype(scoreMatrix({{0.75f, 0}, {0, 0}, {0.25f, 0}}), mx::float16);
    EXPECT_EQ(decoder.findSpans(halfPrecision, 0.2f, 3, kSentence, starts, ends),
              (Spans{{"Alice", 0.75f, 0, 5}, {"Bob", 0.25f, 10, 13}}));

    const mx::array broadcast = mx::broadcast_to(scoreMatrix({{0.9f, 0}}), {3, 2});
    EXPECT_EQ(decoder.findSpans(broadcast, 0.5f, 3, kSentence, starts, ends),
              (Spans{{"Alice", 0.9f, 0, 5}, {"met", 0.9f, 6, 9}, {"Bob", 0.9f, 10, 13}}));
}

TEST(FindSpans, AnythingButAMatrixYieldsNothing) {
    const SpanDecoder decoder(2);
    const Offsets starts{0, 6};
    const Offsets ends{5, 9};
    const mx::array shapes[] = {
        mx::array(0.9f), mx::ones({2}), mx::ones({1, 2, 2}), mx::ones({0, 2}), mx::ones({2, 0}),
    };
    for (const mx::array& scores : shapes) {
        SCOPED_TRACE(scores.ndim());
        EXPECT_TRUE(decoder.findSpans(scores, 0.5f, 2, kSentence, starts, ends).empty());
    }
}

}  // namespace

// WordPoolingTests.cpp: word vectors pooled from sub-token vectors. The sub-token rows are small
// hand-made vectors, so each pooled value can be checked by eye: a word's first row, the mean and the
// element-wise maximum of its rows, words cut where the element index changes, schema and separator
// rows passed over.
#include <Pipeline/WordPooling.h>

#include <Gliner2TestSupport/MlxArrays.h>

#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::MappedIndex;
using gliner2::SegmentType;
using gliner2::TokenPoolingType;
using orvalen::testing::floatValues;

MappedIndex text(std::size_t element) {
    return {SegmentType::text, element, 1};
}
MappedIndex schema(std::size_t element) {
    return {SegmentType::schema, element, 0};
}
MappedIndex separator(std::size_t element) {
    return {SegmentType::sep, element, 1};
}

// [rows, 2]: row r holds the two given values.
mx::array rows(const std::vector<std::pair<float, float>>& values) {
    std::vector<float> flat;
    for (const auto& [a, b] : values) {
        flat.push_back(a);
        flat.push_back(b);
    }
    return mx::array(flat.begin(), {static_cast<int>(values.size()), 2}, mx::float32);
}

TEST(WordPooling, PoolsEachWordsSubTokensByThePoolingType) {
    // A schema row, the separator, a word of three sub-tokens, then a word of one.
    const std::vector<MappedIndex> mapping = {schema(0), separator(1), text(2), text(2), text(2), text(3)};
    const mx::array states = rows({{9, 9}, {8, 8}, {1, 6}, {4, 2}, {7, -1}, {5, 5}});
    struct PoolingCase {
        TokenPoolingType pooling;
        std::vector<float> expected;
    };
    const PoolingCase cases[] = {
        {TokenPoolingType::first, {1, 6, 5, 5}},
        {TokenPoolingType::mean, {4, 7.0f / 3.0f, 5, 5}},
        {TokenPoolingType::max, {7, 6, 5, 5}},
    };
    for (const PoolingCase& c : cases) {
        SCOPED_TRACE(std::string(gliner2::tokenPoolingText(c.pooling)));
        const mx::array words = gliner2::poolTextEmbeddings(states, mapping, c.pooling, 2);
        ASSERT_EQ(words.shape(), (mx::Shape{2, 2}));
        const std::vector<float> values = floatValues(words);
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_FLOAT_EQ(values[i], c.expected[i]) << "entry " << i;
        }
    }
}

TEST(WordPooling, CutsWordsWhereTheElementChanges) {
    struct GroupCase {
        const char* name;
        std::vector<MappedIndex> mapping;
        std::vector<std::vector<int>> expected;
    };
    const GroupCase cases[] = {
        {"an element that comes back starts a new word",
         {text(3), text(3), text(4), text(3)},
         {{0, 1}, {2}, {3}}},
        {"rows of other segments neither end nor split a word",
         {text(5), schema(5), text(5), separator(6), text(6)},
         {{0, 2}, {4}}},
        {"no text rows, no words", {schema(0), separator(1)}, {}},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gliner2::wordGroups(c.mapping), c.expected);
    }
}

TEST(WordPooling, HandlesInputsWithoutWords) {
    const mx::array noRows = mx::zeros({0, 2}, mx::float32);
    const mx::array unchanged =
        gliner2::poolTextEmbeddings(noRows, std::vector<MappedIndex>{}, TokenPoolingType::mean, 2);
    EXPECT_EQ(unchanged.shape(), (mx::Shape{0, 2}));

    const std::vector<MappedIndex> noText = {schema(0), separator(1)};
    const mx::array schemaOnly =
        gliner2::poolTextEmbeddings(rows({{1, 1}, {2, 2}}), noText, TokenPoolingType::first, 2);
    EXPECT_EQ(schemaOnly.shape(), (mx::Shape{0, 2}));
    EXPECT_EQ(schemaOnly.dtype(), mx::float32);
}

TEST(WordPooling, ReadsOnlyRowsThatHaveAnEntry) {
    // A record's encoder output is padded to the batch's longest record; padding rows have no entry
    // and must not join the last word.
    const std::vector<MappedIndex> mapping = {separator(0), text(1), text(1)};
    const mx::array padded = rows({{0, 0}, {2, 2}, {4, 4}, {100, 100}});
    const mx::array words = gliner2::poolTextEmbeddings(padded, mapping, TokenPoolingType::max, 2);
    EXPECT_EQ(floatValues(words), (std::vector<float>{4, 4}));
}

}  // namespace

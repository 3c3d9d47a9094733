// BatchCollationTests.cpp: records of different lengths become one right-padded id matrix with its
// mask, and every per-record list keeps the records' order.
#include "FixtureTransformer.h"

#include <Processor/BatchCollation.h>

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <numeric>
#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::PreprocessedBatch;
using gliner2::TokenId;
using gliner2::TransformedRecord;

// A record of `length` ids 1, 2, … with one mapping each.
TransformedRecord recordOfLength(std::size_t length) {
    TransformedRecord record;
    record.inputIds.resize(length);
    std::iota(record.inputIds.begin(), record.inputIds.end(), 1);
    record.mappedIndices.resize(length);
    return record;
}

std::vector<TokenId> row(const mx::array& matrix, int index) {
    mx::array values =
        mx::contiguous(mx::flatten(mx::slice(matrix, {index, 0}, {index + 1, matrix.shape(1)})));
    mx::eval(values);
    return std::vector<TokenId>(values.data<TokenId>(), values.data<TokenId>() + values.size());
}

TEST(BatchCollation, PadsEveryRecordToTheLongestOnTheRight) {
    const std::size_t lengths[] = {30, 45, 40};
    std::vector<TransformedRecord> records;
    for (const std::size_t length : lengths) {
        records.push_back(recordOfLength(length));
    }
    const PreprocessedBatch batch = gliner2::collateBatch(records);

    EXPECT_EQ(batch.inputIds.shape(), (mx::Shape{3, 45}));
    EXPECT_EQ(batch.attentionMask.shape(), (mx::Shape{3, 45}));
    EXPECT_EQ(batch.inputIds.dtype(), mx::int32);
    EXPECT_EQ(batch.attentionMask.dtype(), mx::int32);
    EXPECT_EQ(batch.originalLengths, (std::vector<std::size_t>{30, 45, 40}));
    EXPECT_EQ(batch.count(), 3u);
    EXPECT_FALSE(batch.isEmpty());
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const std::size_t length = lengths[r];
        std::vector<TokenId> expectedIds = records[static_cast<std::size_t>(r)].inputIds;
        expectedIds.resize(45, 0);
        std::vector<TokenId> expectedMask(length, 1);
        expectedMask.resize(45, 0);
        EXPECT_EQ(row(batch.inputIds, r), expectedIds);
        EXPECT_EQ(row(batch.attentionMask, r), expectedMask);
        EXPECT_EQ(batch.getInputIds(static_cast<std::size_t>(r)),
                  records[static_cast<std::size_t>(r)].inputIds);
        EXPECT_EQ(batch.mappedIndices[static_cast<std::size_t>(r)].size(), length) << "none for padding";
    }
    EXPECT_TRUE(batch.getInputIds(3).empty());
}

TEST(BatchCollation, OneRecordHasNoPadding) {
    const PreprocessedBatch batch = gliner2::collateBatch({recordOfLength(7)});
    EXPECT_EQ(batch.inputIds.shape(), (mx::Shape{1, 7}));
    EXPECT_EQ(row(batch.attentionMask, 0), std::vector<TokenId>(7, 1));
    EXPECT_EQ(batch.getInputIds(0), recordOfLength(7).inputIds);
}

TEST(BatchCollation, NoRecordsGiveTheEmptyBatch) {
    const PreprocessedBatch batch = gliner2::collateBatch({});
    EXPECT_TRUE(batch.isEmpty());
    EXPECT_EQ(batch.count(), 0u);
    EXPECT_EQ(batch.inputIds.shape(), (mx::Shape{0, 0}));
    EXPECT_EQ(batch.inputIds.dtype(), mx::float32);
    EXPECT_EQ(batch.attentionMask.dtype(), mx::float32);
    EXPECT_TRUE(batch.originalTexts.empty());
    EXPECT_TRUE(batch.mappedIndices.empty());
    EXPECT_TRUE(batch.getInputIds(0).empty());
}

TEST(BatchCollation, KeepsEveryRecordsDetailsInOrder) {
    const gliner2::SchemaTransformer& transformer = gliner2::testing::fixtureTransformer();
    const gliner2::SchemaMap schema = gliner2::testing::recorderEntitySchema();
    const std::vector<TransformedRecord> records{
        transformer.transform("Editing config in VS Code", schema),
        transformer.transform("I 👍 it", schema),
        transformer.transform("Reviewing café menus with Ana in Zürich today!", schema),
    };
    const PreprocessedBatch batch = gliner2::collateBatch(records);
    ASSERT_EQ(batch.count(), 3u);
    for (std::size_t r = 0; r < records.size(); ++r) {
        SCOPED_TRACE(r);
        const TransformedRecord& record = records[r];
        EXPECT_EQ(batch.getInputIds(r), record.inputIds);
        EXPECT_EQ(batch.mappedIndices[r], record.mappedIndices);
        EXPECT_EQ(batch.originalLengths[r], record.inputIds.size());
        EXPECT_EQ(batch.schemaCounts[r], 1u);
        EXPECT_EQ(batch.taskTypes[r], record.taskTypes);
        EXPECT_EQ(batch.schemaTokensList[r], record.schemaTokensList);
        EXPECT_EQ(batch.textTokens[r], record.textTokens);
        EXPECT_EQ(batch.structureLabels[r], record.structureLabels);
        EXPECT_EQ(batch.startMappings[r], record.startTokenIdx);
        EXPECT_EQ(batch.endMappings[r], record.endTokenIdx);
        EXPECT_EQ(batch.originalTexts[r], record.text);
        EXPECT_EQ(batch.originalSchemas[r], schema);
    }
    EXPECT_EQ(batch.startMappings[1], (std::vector<std::size_t>{0, 2, 4, 6}));  // i 👍 it .
    EXPECT_EQ(batch.originalTexts[2], "Reviewing café menus with Ana in Zürich today!");
}

TEST(BatchCollation, StaysOnItsDevice) {
    const PreprocessedBatch batch = gliner2::collateBatch({recordOfLength(3)});
    const PreprocessedBatch moved = batch.onDevice(mx::Device(mx::Device::cpu));
    EXPECT_EQ(moved.inputIds.id(), batch.inputIds.id());
    EXPECT_EQ(moved.attentionMask.id(), batch.attentionMask.id());
}

TEST(BatchCollation, SpanPositionsAreValidOnlyWithBothEnds) {
    EXPECT_FALSE(gliner2::SpanPosition::invalid.isValid());
    EXPECT_TRUE((gliner2::SpanPosition{0, 0}.isValid()));
    EXPECT_FALSE((gliner2::SpanPosition{0, -1}.isValid()));
    EXPECT_FALSE((gliner2::SpanPosition{-1, 2}.isValid()));
}

}  // namespace

// RelativePositionTests.cpp: the log buckets of relative distances, and the cut-down gather indices
// the attention uses, checked against the full definition clip(bucket ± k, 0, P − 1).
#include <Encoder/RelativePositions.h>

#include <Gliner2TestSupport/MlxArrays.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using namespace gliner2::encoder;
using orvalen::testing::intValues;

TEST(RelativePositions, KeepShortDistancesAndCompressLongOnesLogarithmically) {
    const std::pair<int, int> cases[] = {
        {0, 0},     {1, 1},     {-1, -1},   {127, 127}, {128, 128}, {-128, -128}, {129, 129},   {150, 143},
        {200, 169}, {255, 192}, {300, 207}, {400, 233}, {511, 255}, {600, 270},   {-200, -169}, {-600, -270},
    };
    for (const auto& [distance, bucket] : cases) {
        SCOPED_TRACE(distance);
        EXPECT_EQ(logBucket(distance, 256, 512), bucket);
    }
}

TEST(RelativePositions, BucketMatrixIsAntisymmetricWithExactShortDistances) {
    EXPECT_EQ(intValues(makeLogBucketPosition(1, 256, 512)), (std::vector<std::int32_t>{0}));
    const int length = 300;
    const mx::array buckets = makeLogBucketPosition(length, 256, 512);
    ASSERT_EQ(buckets.shape(), (mx::Shape{length, length}));
    ASSERT_EQ(buckets.dtype(), mx::int32);
    const std::vector<std::int32_t> values = intValues(buckets);
    for (int i = 0; i < length; ++i) {
        for (int j = 0; j < length; ++j) {
            const std::int32_t bucket = values[static_cast<std::size_t>(i) * length + j];
            ASSERT_EQ(bucket, -values[static_cast<std::size_t>(j) * length + i]) << i << ", " << j;
            ASSERT_EQ(bucket, logBucket(i - j, 256, 512));
            if (std::abs(i - j) <= 128) {
                ASSERT_EQ(bucket, i - j);
            }
        }
    }
}

struct IndexCase {
    int length;
    int tableRows;
    int expectedFirstRow;
    int expectedRowCount;
};

TEST(RelativePositions, AttentionIndexReadsOnlyTheRowsItsDistancesReach) {
    const IndexCase cases[] = {
        {1, 512, 256, 1},
        {64, 512, 256 - 63, 127},
        {300, 512, 256 - 206, 2 * 206 + 1},  // the farthest distance, 299, has bucket 206
        {600, 512, 0, 512},                  // 256 ± 270 is clipped at both ends
        {600, 300, 0, 300},                  // a loaded table of fewer rows clips earlier
        {20, 100, 99, 1},                    // a table shorter than k: every index clips to its last row
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << ", rows " << c.tableRows);
        const RelativeAttentionIndex index = makeRelativeAttentionIndex(c.length, 256, 512, c.tableRows);
        EXPECT_EQ(index.firstRow, c.expectedFirstRow);
        EXPECT_EQ(index.rowCount, c.expectedRowCount);
        const std::vector<std::int32_t> contentToPosition = intValues(index.contentToPosition);
        const std::vector<std::int32_t> positionToContent = intValues(index.positionToContent);
        for (int i = 0; i < c.length; ++i) {
            for (int j = 0; j < c.length; ++j) {
                const std::size_t at = static_cast<std::size_t>(i) * c.length + j;
                const int bucket = logBucket(i - j, 256, 512);
                ASSERT_EQ(contentToPosition[at] + index.firstRow,
                          std::clamp(bucket + 256, 0, c.tableRows - 1));
                ASSERT_EQ(positionToContent[at] + index.firstRow,
                          std::clamp(256 - bucket, 0, c.tableRows - 1));
                ASSERT_GE(contentToPosition[at], 0);
                ASSERT_LT(contentToPosition[at], index.rowCount);
                ASSERT_GE(positionToContent[at], 0);
                ASSERT_LT(positionToContent[at], index.rowCount);
            }
        }
    }
}

}  // namespace

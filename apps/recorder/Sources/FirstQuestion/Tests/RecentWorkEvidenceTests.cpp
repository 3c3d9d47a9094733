// RecentWorkEvidenceTests.cpp: which moments the first answer rests on, by the indices of the
// moments in time order.
#include <FirstQuestion/RecentWorkEvidence.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace orvalen::status {
namespace {

using recentworktimeline::TimelineMoment;

constexpr double kFirstBucket = 1'700'000'100;
constexpr double kBucket = 300;

// `count` moments, one per bucket; moment i starts at kFirstBucket + i buckets.
std::vector<TimelineMoment> moments(int count) {
    std::vector<TimelineMoment> result(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        result[static_cast<size_t>(i)].bucketStart = kFirstBucket + i * kBucket;
        result[static_cast<size_t>(i)].bucketEnd = kFirstBucket + (i + 1) * kBucket;
        result[static_cast<size_t>(i)].representative.id = "o" + std::to_string(i);
    }
    return result;
}

std::vector<int> indicesOf(const std::vector<TimelineMoment>& selected) {
    std::vector<int> indices;
    for (const TimelineMoment& moment : selected) {
        indices.push_back(static_cast<int>((moment.bucketStart - kFirstBucket) / kBucket));
    }
    return indices;
}

std::vector<int> range(int from, int to) {
    std::vector<int> values;
    for (int i = from; i <= to; ++i) {
        values.push_back(i);
    }
    return values;
}

TEST(RecentWorkEvidence, SpreadsThePicksOverTheWindowAndEndsWithTheLatest) {
    struct Case {
        const char* name;
        int momentCount;
        int limit;
        std::vector<int> expected;
    };
    std::vector<int> fortyOfEighteen = {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33};
    for (int i = 34; i <= 39; ++i) {
        fortyOfEighteen.push_back(i);
    }
    const Case cases[] = {
        {"fewer moments than the limit: all of them", 5, 18, range(0, 4)},
        {"as many moments as the limit", 18, 18, range(0, 17)},
        {"40 moments, limit 18: 12 spread, 6 latest", 40, 18, fortyOfEighteen},
        {"limit 7 with 20 moments: R 2, O 5, P 18", 20, 7, {0, 4, 8, 12, 17, 18, 19}},
        {"limit 1: only the latest", 3, 1, {2}},
        {"limit 0 counts as 1", 3, 0, {2}},
        {"limit 2: one older (the oldest) and one recent", 5, 2, {0, 4}},
        {"limit 19 keeps six recent slots",
         25,
         19,
         {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 18, 19, 20, 21, 22, 23, 24}},
        {"no moments", 0, 18, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(indicesOf(selectEvidenceMoments(moments(c.momentCount), c.limit)), c.expected);
    }
}

TEST(RecentWorkEvidence, SortsByStartThenEndBeforePicking) {
    std::vector<TimelineMoment> shuffled = moments(40);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const std::vector<TimelineMoment> selected = selectEvidenceMoments(shuffled, 18);
    EXPECT_EQ(indicesOf(selected), indicesOf(selectEvidenceMoments(moments(40), 18)));

    // Two moments with one start: the shorter comes first.
    std::vector<TimelineMoment> sameStart = moments(2);
    sameStart[0].bucketStart = sameStart[1].bucketStart;
    sameStart[0].bucketEnd = sameStart[1].bucketEnd + kBucket;
    const std::vector<TimelineMoment> ordered = selectEvidenceMoments(sameStart, 18);
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0].representative.id, "o1");
    EXPECT_EQ(ordered[1].representative.id, "o0");
}

}  // namespace
}  // namespace orvalen::status

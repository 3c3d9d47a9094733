// RecentWorkTimelineUseCaseTests.cpp: moments from a fake port: de-duplication of consecutive
// descriptions, 300-second buckets (negative times included), entity ranking, and errors.
#include <RecentWorkTimeline/RecentWorkTimelineUseCase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace orvalen::recentworktimeline {
namespace {

class FakeTimeline final : public ObservationTimelinePort {
public:
    std::vector<TimelineObservation> observations;
    bool fail = false;
    double lastFrom = 0, lastTo = 0;
    int lastLimit = 0;
    std::vector<TimelineObservation> fetchTimeline(double from, double to, int limit) override {
        lastFrom = from;
        lastTo = to;
        lastLimit = limit;
        if (fail) {
            throw std::runtime_error("Database is locked by the recorder. Try again in a moment.");
        }
        return observations;
    }
};

TimelineObservation observation(const char* id, double timestamp, const char* description,
                                std::optional<std::string> entities = std::nullopt) {
    return {id, timestamp, description, {}, std::nullopt, std::move(entities)};
}

constexpr double kTen = 1775037600;  // 2026-04-01T10:00:00Z, a multiple of 300

TEST(RecentWorkTimeline, DropsRepeatedDescriptionsAndBucketsByFiveMinutes) {
    FakeTimeline port;
    port.observations = {
        observation("a", kTen + 10, "A"),
        observation("a2", kTen + 60, "A"),
        observation("b", kTen + 120, "B"),
        observation("a3", kTen + 180, "A"),
        observation("a4", kTen + 300, "A"),  // the same description across the border: dropped
        observation("c", kTen + 600, "Caf\xC3\xA9"),
        observation("c2", kTen + 650, "Cafe\xCC\x81"),  // canonically equal: dropped
        observation("d", kTen + 899.9, "D"),
    };
    RecentWorkTimelineUseCase useCase(port, 300);
    const auto moments = useCase.execute(kTen, kTen + 3600);
    EXPECT_EQ(port.lastLimit, 5000);
    EXPECT_EQ(port.lastFrom, kTen);
    ASSERT_EQ(moments.size(), 2u);
    EXPECT_EQ(moments[0].bucketStart, kTen);
    EXPECT_EQ(moments[0].bucketEnd, kTen + 300);
    EXPECT_EQ(moments[0].observationCount, 3);
    EXPECT_EQ(moments[0].representative.id, "a");
    EXPECT_EQ(moments[1].bucketStart, kTen + 600);
    EXPECT_EQ(moments[1].observationCount, 2);
    EXPECT_EQ(moments[1].representative.id, "c");
}

TEST(RecentWorkTimeline, BucketsNegativeTimesDownwardAndSkipsNonFiniteOnes) {
    FakeTimeline port;
    port.observations = {
        observation("n", -1, "N"),
        observation("inf", std::numeric_limits<double>::infinity(), "I"),
        observation("nan", std::nan(""), "J"),
        observation("z", 0, "Z"),
    };
    const auto moments = RecentWorkTimelineUseCase(port, 0).execute(-600, 600);  // 0 means 300
    ASSERT_EQ(moments.size(), 2u);
    EXPECT_EQ(moments[0].bucketStart, -300);
    EXPECT_EQ(moments[1].bucketStart, 0);
    EXPECT_EQ(moments[1].bucketEnd, 300);
}

TEST(RecentWorkTimeline, RanksEntitiesByCountThenKindThenValue) {
    const std::string gitX3 =
        R"([{"kind":"tool","value":"git"},{"kind":"app","value":"Xcode"},{"kind":"tool","value":"git"}])";
    FakeTimeline port;
    port.observations = {
        observation("1", kTen, "one", gitX3),
        observation("2", kTen + 1, "two", R"([{"kind":"tool","value":"Git"},{"kind":"app","value":"Xcode"},
                                             {"kind":null,"value":"x"},{"value":"y"},{},{"kind":"app","value":3}])"),
        observation("3", kTen + 2, "three",
                    R"([{"kind":"app","value":"Xcode"},{"kind":"tool","value":"git"},1])"),
        observation("4", kTen + 3, "four", "{}"),
        observation("5", kTen + 4, "five", "not json"),
        observation("6", kTen + 5, "six", std::nullopt),
    };
    auto moments = RecentWorkTimelineUseCase(port, 300).execute(kTen, kTen + 300);
    ASSERT_EQ(moments.size(), 1u);
    EXPECT_EQ(moments[0].topEntities,
              (std::vector<EntityCount>{{"app", "Xcode", 2}, {"tool", "git", 2}, {"tool", "Git", 1}}))
        << "a pair twice in one observation counts twice; [..., 1] counts nothing";

    port.observations = {observation("1", kTen, "one", gitX3),
                         observation("2", kTen + 1, "two", R"([{"kind":"app","value":"Xcode"}])")};
    moments = RecentWorkTimelineUseCase(port, 300).execute(kTen, kTen + 300);
    EXPECT_EQ(moments[0].topEntities, (std::vector<EntityCount>{{"app", "Xcode", 2}, {"tool", "git", 2}}));

    std::string many = "[";
    for (int i = 0; i < 12; ++i) {
        many += std::string(i ? "," : "") + R"({"kind":"k","value":"v)" + static_cast<char>('a' + i) + "\"}";
    }
    port.observations = {observation("m", kTen, "many", many + "]")};
    moments = RecentWorkTimelineUseCase(port, 300).execute(kTen, kTen + 300);
    ASSERT_EQ(moments[0].topEntities.size(), 10u);
    EXPECT_EQ(moments[0].topEntities.back().value, "vj");
}

TEST(RecentWorkTimeline, ReadsOnlyArraysOfObjectsAsEntities) {
    const struct {
        const char* json;
        std::vector<EntityCount> expected;
    } cases[] = {
        {R"([{"kind":"tool","value":"git"}])", {{"tool", "git", 1}}},
        {R"([{"value":"git","extra":{"kind":"x","value":[1,{"a":"b"}]},"kind":"tool"}])",
         {{"tool", "git", 1}}},
        {R"([{"kind":"a","kind":"tool","value":"git"}])", {{"tool", "git", 1}}},
        {R"([{"kind":"tool","kind":null,"value":"git"}])", {}},
        {R"([{"kind":"tool","value":["git"]}])", {}},
        {R"([{"kind":"tool","value":"git"},[]])", {}},
        {R"([{"kind":"tool","value":"git"},"x"])", {}},
        {R"([{"kind":"tool","value":"git"}] trailing)", {}},
        {R"([{"kind":"tool","value":"git"})", {}},
        {R"("text")", {}},
        {"null", {}},
        {"[]", {}},
        {"", {}},
        {"[{\"kind\":\"tool\",\"value\":\"\xff\"}]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        FakeTimeline port;
        port.observations = {observation("1", kTen, "one", std::string(c.json))};
        const auto moments = RecentWorkTimelineUseCase(port, 300).execute(kTen, kTen + 300);
        ASSERT_EQ(moments.size(), 1u);
        EXPECT_EQ(moments[0].topEntities, c.expected);
    }
}

TEST(RecentWorkTimeline, EmptyWindowAndErrors) {
    FakeTimeline port;
    EXPECT_TRUE(RecentWorkTimelineUseCase(port, 300).execute(10, 0).empty());
    port.fail = true;
    EXPECT_THROW(RecentWorkTimelineUseCase(port, 300).execute(0, 10), std::runtime_error);
}

}  // namespace
}  // namespace orvalen::recentworktimeline

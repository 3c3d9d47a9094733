// SupportContextUseCaseTests.cpp: which observations the support context keeps: trimmed, empty ones
// skipped, consecutive repeats dropped, at most `limit`, newest first.
#include <Lib/SupportContextUseCase.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvalen::query {
namespace {

using namespace std::chrono_literals;

class FakeRows final : public SupportContextQueryPort {
public:
    explicit FakeRows(std::vector<SupportContextObservation> rows) : rows_(std::move(rows)) {}
    std::vector<SupportContextObservation> findRecentObservations(double since) override {
        askedSince = since;
        if (fail) {
            throw std::runtime_error("Database is locked by the recorder. Try again in a moment.");
        }
        return rows_;
    }
    double askedSince = 0;
    bool fail = false;

private:
    std::vector<SupportContextObservation> rows_;
};

const std::chrono::system_clock::time_point kAskedAt{1'800'000'000s};

std::vector<std::string> descriptions(const SupportContextSnapshot& snapshot) {
    std::vector<std::string> result;
    for (const auto& observation : snapshot.observations) {
        result.push_back(observation.vlmDescription);
    }
    return result;
}

TEST(SupportContextUseCase, DropsEmptyAndConsecutiveRepeatsOnceTrimmed) {
    FakeRows rows({{60, "A", {"Safari"}},
                   {50, "  A \n", {}},
                   {40, "", {}},
                   {30, "A", {}},
                   {20, "B", {"Xcode", "Notes"}},
                   {10, "\u00a0A\u2003", {"Mail"}}});
    SupportContextUseCase useCase(rows);
    const SupportContextSnapshot snapshot = useCase.execute(7200, 5, kAskedAt);
    EXPECT_EQ(rows.askedSince, 1'800'000'000.0 - 7200.0);
    EXPECT_EQ(snapshot.generatedAt, kAskedAt);
    EXPECT_EQ(snapshot.windowSeconds, 7200);
    const std::vector<SupportContextObservation> expected{
        {60, "A", {"Safari"}}, {20, "B", {"Xcode", "Notes"}}, {10, "A", {"Mail"}}};
    EXPECT_EQ(snapshot.observations, expected);
}

TEST(SupportContextUseCase, KeepsAtMostTheLimitNewestFirst) {
    FakeRows rows(
        {{6, "six", {}}, {5, "five", {}}, {4, "four", {}}, {3, "three", {}}, {2, "two", {}}, {1, "one", {}}});
    const auto snapshot = SupportContextUseCase(rows).execute(7200, 5, kAskedAt);
    EXPECT_EQ(descriptions(snapshot), (std::vector<std::string>{"six", "five", "four", "three", "two"}));

    FakeRows none({});
    EXPECT_TRUE(SupportContextUseCase(none).execute(7200, 5, kAskedAt).observations.empty());
}

TEST(SupportContextUseCase, ComparisonIsExactAfterTrimming) {
    FakeRows rows({{3, "Editing", {}}, {2, "editing", {}}, {1, "Editing.", {}}});
    EXPECT_EQ(descriptions(SupportContextUseCase(rows).execute(7200, 5, kAskedAt)),
              (std::vector<std::string>{"Editing", "editing", "Editing."}));
}

TEST(SupportContextUseCase, PassesTheQueryErrorOn) {
    FakeRows rows({});
    rows.fail = true;
    EXPECT_THROW(SupportContextUseCase(rows).execute(7200, 5, kAskedAt), std::runtime_error);
}

}  // namespace
}  // namespace orvalen::query

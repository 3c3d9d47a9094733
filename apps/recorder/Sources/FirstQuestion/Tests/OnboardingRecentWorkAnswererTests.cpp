// OnboardingRecentWorkAnswererTests.cpp: the answer's steps over a timeline of given observations
// and a model with a given reply: the window asked for, the prompt, the evidence and its span, the
// two log lines, and each failure.
#include <FirstQuestion/OnboardingRecentWorkAnswerer.h>

#include "FirstQuestionFakes.h"

#include <Analysis/InferenceWorkerError.h>
#include <Language/Prompts.h>
#include <RecentWorkTimeline/RecentWorkTimelineUseCase.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <OrvalenSQLiteSupport/DatabaseError.h>
#include <OrvalenTestSupport/ManualClock.h>
#include <OrvalenTestSupport/RunBlocking.h>

#include <gtest/gtest.h>

#include <cmath>

namespace orvalen::status {
namespace {

using namespace std::chrono_literals;
using recentworktimeline::TimelineObservation;
using testing::FakeTextGeneration;
using testing::FakeTimeline;

constexpr double kNow = 1'700'000'000;  // ManualClock's start

TimelineObservation observation(std::string id, double timestamp, std::string description,
                                std::vector<std::string> apps = {}) {
    return {std::move(id), timestamp, std::move(description), std::move(apps), std::nullopt, std::nullopt};
}

class OnboardingRecentWorkAnswererTest : public ::testing::Test {
protected:
    OnboardingRecentWorkAnswer execute(std::string question, int limit = 18) {
        return orvalen::testing::runBlocking(context, answerer.execute(std::move(question), limit, 86400s));
    }

    asio::io_context context;
    orvalen::testing::ManualClock clock;
    FakeTimeline timeline;
    FakeTextGeneration model;
    OnboardingRecentWorkAnswerer answerer{timeline, model, clock};
};

TEST_F(OnboardingRecentWorkAnswererTest, AnswersFromTheLatestMomentsOfTheWindow) {
    // Three 300-second buckets; the middle one holds two observations, the earlier one represents it.
    timeline.observations = {
        observation("a", kNow - 3000, "  Editing the parser\n", {"VS Code", "Terminal"}),
        observation("b", kNow - 1400, "Reading the release notes", {"Firefox"}),
        observation("c", kNow - 1300, "Reading more notes"),
        observation("d", kNow - 10, "Running the tests"),
    };
    model.reply = "- Edited the parser\n- Read the release notes\n";
    orvalen::testing::ScopedLogCapture logs;

    const OnboardingRecentWorkAnswer answer = execute("  What was I working on before this?\n");

    ASSERT_EQ(timeline.requests.size(), 1u);
    EXPECT_DOUBLE_EQ(timeline.requests[0].from, kNow - 86400);
    EXPECT_DOUBLE_EQ(timeline.requests[0].to, kNow);
    EXPECT_EQ(answer.question, "What was I working on before this?");
    EXPECT_EQ(answer.answer, "Edited the parser\nRead the release notes");
    ASSERT_EQ(answer.evidence.size(), 3u);
    EXPECT_EQ(answer.evidence[0],
              observation("a", kNow - 3000, "Editing the parser", {"VS Code", "Terminal"}));
    EXPECT_EQ(answer.evidence[1].id, "b");
    EXPECT_EQ(answer.evidence[2].id, "d");
    const double firstBucket = std::floor((kNow - 3000) / 300) * 300;
    const double lastBucket = std::floor((kNow - 10) / 300) * 300;
    EXPECT_EQ(answer.fromTimestamp, firstBucket);
    EXPECT_EQ(answer.toTimestamp, lastBucket + 300);

    // The prompt is the shared recent-work prompt over the picked moments, with 180 tokens at most.
    ASSERT_EQ(model.prompts.size(), 1u);
    recentworktimeline::RecentWorkTimelineUseCase moments(timeline, 300);
    EXPECT_EQ(model.prompts[0], language::Prompts::onboardingRecentWork("What was I working on before this?",
                                                                        moments.execute(kNow - 86400, kNow)));
    EXPECT_EQ(model.maxTokens, std::vector<int>{180});

    EXPECT_EQ(
        logs.messagesStartingWith("[OnboardingRecentWorkAnswerer]"),
        (std::vector<std::string>{
            "[OnboardingRecentWorkAnswerer] generated question=first-question selected_moments=3 "
            "evidence_count=3 raw_length=45",
            "[OnboardingRecentWorkAnswerer] sanitized question=first-question output_length=40 dedup_count=0",
        }));
}

TEST_F(OnboardingRecentWorkAnswererTest, ABlankQuestionAsksWhatIHaveBeenWorkingOn) {
    timeline.observations = {observation("a", kNow - 60, "Coding")};
    model.reply = "Coding";
    for (const char* blank : {"", " \n\t\u2028"}) {
        SCOPED_TRACE(blank);
        EXPECT_EQ(execute(blank).question, "What have I been working on recently?");
        EXPECT_NE(model.prompts.back().find("User question:\nWhat have I been working on recently?\n"),
                  std::string::npos);
    }
}

TEST_F(OnboardingRecentWorkAnswererTest, UsesAtMostTheLimitOfMoments) {
    for (int i = 0; i < 40; ++i) {
        timeline.observations.push_back(observation("o" + std::to_string(i), kNow - 40 * 300 + i * 300,
                                                    "Work step " + std::to_string(i)));
    }
    model.reply = "Worked";
    orvalen::testing::ScopedLogCapture logs;
    const OnboardingRecentWorkAnswer answer = execute("Q", 18);
    ASSERT_EQ(answer.evidence.size(), 18u);
    EXPECT_EQ(answer.evidence.front().id, "o0");
    EXPECT_EQ(answer.evidence[1].id, "o3");
    EXPECT_EQ(answer.evidence.back().id, "o39");
    EXPECT_TRUE(
        logs.contains("[OnboardingRecentWorkAnswerer] generated question=first-question "
                      "selected_moments=18 evidence_count=18 raw_length=6"));
}

TEST_F(OnboardingRecentWorkAnswererTest, TheLogCountsTheAnswerButNeverQuotesIt) {
    timeline.observations = {observation("a", kNow - 60, "Reading mail")};
    // 1300 characters, "é" written as e and a combining accent counts once.
    std::string secret;
    for (int i = 0; i < 1300; ++i) {
        secret += "e\u0301";
    }
    model.reply = secret + "\n" + secret;
    orvalen::testing::ScopedLogCapture logs;
    execute("What did I leave unfinished?");
    const std::vector<std::string> lines = logs.messagesStartingWith("[OnboardingRecentWorkAnswerer]");
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[OnboardingRecentWorkAnswerer] generated question=first-question selected_moments=1 "
                  "evidence_count=1 raw_length=2601",
                  "[OnboardingRecentWorkAnswerer] sanitized question=first-question output_length=1300 "
                  "dedup_count=1",
              }));
    for (const std::string& line : logs.messages()) {
        EXPECT_EQ(line.find("e\u0301"), std::string::npos);
        EXPECT_EQ(line.find("unfinished"), std::string::npos);
    }
}

TEST_F(OnboardingRecentWorkAnswererTest, EachFailureSaysWhatWentWrong) {
    using Kind = OnboardingRecentWorkAnswererError::Kind;
    const auto kindOf = [this](const std::string& question) -> std::optional<Kind> {
        try {
            execute(question);
        } catch (const OnboardingRecentWorkAnswererError& error) {
            return error.kind();
        }
        return std::nullopt;
    };

    // Nothing in the window: the model is not asked.
    EXPECT_EQ(kindOf("Q"), Kind::noRecentObservations);
    EXPECT_TRUE(model.prompts.empty());

    timeline.observations = {observation("a", kNow - 60, "Coding")};
    model.reply = "- \n1. ?!\n";
    orvalen::testing::ScopedLogCapture logs;
    EXPECT_EQ(kindOf("Q"), Kind::emptyGeneratedAnswer);
    EXPECT_TRUE(
        logs.contains("[OnboardingRecentWorkAnswerer] sanitized question=first-question output_length=0 "
                      "dedup_count=0"));

    EXPECT_STREQ(OnboardingRecentWorkAnswererError::noRecentObservations().what(),
                 "Orvalen is still building recent context. Check back after it has captured and analyzed a "
                 "few moments.");
    EXPECT_STREQ(OnboardingRecentWorkAnswererError::emptyGeneratedAnswer().what(),
                 "Orvalen could not summarize your recent work yet. Please try again in a moment.");
}

TEST_F(OnboardingRecentWorkAnswererTest, PassesTheTimelinesAndTheModelsErrorsOnUnchanged) {
    timeline.observations = {observation("a", kNow - 60, "Coding")};
    model.failure = std::make_exception_ptr(analysis::InferenceWorkerError::workerDied());
    try {
        execute("Q");
        ADD_FAILURE() << "the model's error was swallowed";
    } catch (const analysis::InferenceWorkerError& error) {
        EXPECT_EQ(error.cause(), analysis::InferenceWorkerError::Cause::workerDied);
    }

    timeline.failure = std::make_exception_ptr(sqlitesupport::DatabaseError::locked());
    try {
        execute("Q");
        ADD_FAILURE() << "the timeline's error was swallowed";
    } catch (const sqlitesupport::DatabaseError& error) {
        EXPECT_EQ(error.kind(), sqlitesupport::DatabaseError::Kind::locked);
    }
}

}  // namespace
}  // namespace orvalen::status

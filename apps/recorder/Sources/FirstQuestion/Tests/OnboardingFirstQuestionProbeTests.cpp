// OnboardingFirstQuestionProbeTests.cpp: the probe's three results over a real migrated database,
// and the errors of opening it.
#include <FirstQuestion/OnboardingFirstQuestionProbe.h>

#include "FirstQuestionFakes.h"

#include <Analysis/InferenceWorkerError.h>

#include <OrvalenSQLiteSupport/DatabaseError.h>
#include <OrvalenTestSupport/ManualClock.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/RunBlocking.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

namespace orvalen::status {
namespace {

using Probe = OnboardingFirstQuestionProbe;
using testing::FakeTextGeneration;

constexpr double kProbedAt = 1'700'000'000;  // ManualClock's start: 2023-11-14T22:13:20Z

class OnboardingFirstQuestionProbeTest : public ::testing::Test {
protected:
    Probe::Result run(const std::string& question) {
        Probe probe(databasePath, model, clock, std::make_unique<FirstQuestionTexts>("UTC", "en_GB"));
        return orvalen::testing::runBlocking(context, probe.run(question));
    }

    orvalen::testing::TemporaryHome home;
    std::filesystem::path databasePath = home.orvalenFolder() / "orvalen.db";
    orvalen::testing::RecorderDatabase database{databasePath};
    asio::io_context context;
    orvalen::testing::ManualClock clock;
    FakeTextGeneration model;
};

TEST_F(OnboardingFirstQuestionProbeTest, AnswersFromTheLastDaysObservations) {
    database.insertFrame("f1", kProbedAt - 1500);
    database.insertObservation("o1", "f1", kProbedAt - 1500, "Editing the parser",
                               R"(["VS Code","Terminal"])");
    database.insertObservation("o2", std::nullopt, kProbedAt - 100, "  Reviewing a pull request\n", "[]");
    database.insertObservation("too-old", std::nullopt, kProbedAt - 86400 - 1, "Yesterday's work");
    model.reply = "- Edited the parser\n- Reviewed a pull request";

    const Probe::Result result = run("What was I working on before this?");

    const CachedFirstQuestionAnswer expected{
        "What was I working on before this?",
        "Edited the parser\nReviewed a pull request",
        {{"o1", "14/11/2023, 21:48", "Editing the parser", "Apps: VS Code, Terminal"},
         {"o2", "14/11/2023, 22:11", "Reviewing a pull request", ""}},
        "since 21:45",
    };
    EXPECT_EQ(result, Probe::Result(Probe::Ready{expected}));
    ASSERT_EQ(model.prompts.size(), 1u);
    EXPECT_EQ(model.prompts[0].find("Yesterday's work"), std::string::npos);
}

TEST_F(OnboardingFirstQuestionProbeTest, IsWarmingUpWhileNothingRecentWasAnalysed) {
    database.insertObservation("undescribed", std::nullopt, kProbedAt - 60, std::nullopt);
    database.insertObservation("old", std::nullopt, kProbedAt - 90000, "Long ago");
    EXPECT_EQ(run("What did I leave unfinished?"),
              Probe::Result(Probe::WarmingUp{"Waiting for a stronger recent observation window"}));
    EXPECT_TRUE(model.prompts.empty());
}

TEST_F(OnboardingFirstQuestionProbeTest, FailsSoftlyOnEveryOtherError) {
    database.insertObservation("o1", std::nullopt, kProbedAt - 60, "Coding");
    const Probe::Result failedSoft(Probe::FailedSoft{"Analysis is still warming up. Keep working normally."});

    model.reply = "* \n- ...";
    EXPECT_EQ(run("Q"), failedSoft) << "an answer that is empty once cleaned";

    model.failure = std::make_exception_ptr(analysis::InferenceWorkerError::workerDied());
    EXPECT_EQ(run("Q"), failedSoft) << "the model worker died";

    model.failure = std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
    EXPECT_EQ(run("Q"), failedSoft) << "the queue cancelled the job";

    model.failure = nullptr;
    model.reply = "Coded";
    Probe probe(databasePath, model, clock);
    database.exec("DROP TABLE observation_entities");  // the timeline's query fails now
    EXPECT_EQ(orvalen::testing::runBlocking(context, probe.run("Q")), failedSoft) << "the database failed";
}

TEST(OnboardingFirstQuestionProbe, PassesTheDatabaseErrorsOfOpeningOn) {
    orvalen::testing::TemporaryHome home;
    FakeTextGeneration model;
    const auto kindOf =
        [&](const std::filesystem::path& path) -> std::optional<sqlitesupport::DatabaseError::Kind> {
        try {
            Probe probe(path, model);
        } catch (const sqlitesupport::DatabaseError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(kindOf(home.path() / "missing.db"), sqlitesupport::DatabaseError::Kind::notFound);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "missing.db")) << "opening must not create the file";

    const std::filesystem::path older = home.path() / "older.db";
    orvalen::testing::RecorderDatabase(older).setUserVersion(23);
    EXPECT_EQ(kindOf(older), sqlitesupport::DatabaseError::Kind::schemaMismatch);
}

}  // namespace
}  // namespace orvalen::status

// EntityBackfillerTests.cpp: the entity backfiller on a real migrated database through the real
// observation and entity stores: batches oldest first, what is saved and marked, the exact log lines
// and progress, and each way a run stops. Store faults are real (a closed connection, triggers that
// refuse rows); the extractor is scripted behind its port, except in the last test, which runs the
// real extractor on a tiny checkpoint and compares with the float64 reference.
#include <Entities/EntityBackfiller.h>

#include <Entities/EntityFilter.h>
#include <Entities/GLiNEREntityExtractor.h>
#include <Store/EntityStore.sqlite.adapter.h>
#include <Store/ObservationStore.sqlite.adapter.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/Gliner2Reference.h>
#include <Gliner2TestSupport/ReferenceEntities.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/RunBlocking.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::entities {
namespace {

using orvalen::testing::queryRows;
using orvalen::testing::runBlocking;
using Lists = std::vector<std::vector<ExtractedEntity>>;
using Progress = EntityBackfiller::BackfillProgress;

// The extractor behind the port: entities from a rule per text, every call recorded, and the faults a
// model cannot be made to show on purpose.
class ScriptedExtractor final : public EntityExtractionPort {
public:
    std::function<std::vector<ExtractedEntity>(const std::string&)> entitiesFor = [](const std::string&) {
        return std::vector<ExtractedEntity>{};
    };
    std::vector<std::vector<std::string>> calls;
    std::optional<std::size_t> failingCall;  // 1-based: that call throws
    std::optional<std::size_t> shortCall;    // 1-based: that call returns one list too few
    asio::steady_timer* gate = nullptr;      // when set, each call waits for it first

    asio::awaitable<bool> isReady() override { co_return true; }
    asio::awaitable<Lists> extract(std::vector<std::string> texts) override {
        calls.push_back(texts);
        if (gate != nullptr) {
            std::error_code ignored;
            co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        if (failingCall == calls.size()) {
            throw std::runtime_error("the model is gone");
        }
        Lists lists;
        for (const std::string& text : texts) {
            lists.push_back(entitiesFor(text));
        }
        if (shortCall == calls.size()) {
            lists.pop_back();
        }
        co_return lists;
    }
};

}  // namespace

void PrintTo(const EntityBackfiller::BackfillProgress& progress, std::ostream* out) {
    *out << "{active " << progress.active << ", attempted " << progress.attempted << ", enriched "
         << progress.enriched << "}";
}

namespace {

std::string observationId(int index) {
    char id[32];
    std::snprintf(id, sizeof id, "obs-%03d", index);
    return id;
}

std::string description(int index) {
    char text[48];
    std::snprintf(text, sizeof text, "observation %03d", index);
    return text;
}

int indexOf(const std::string& text) {
    return std::stoi(text.substr(std::string("observation ").size()));
}

// Every third observation finds only a stop word, every third nothing, and the rest a tool that
// passes the filter beside an app that does not: 16, 17 and 7 enriched in batches of 50, 50 and 20.
std::vector<ExtractedEntity> ruleEntities(const std::string& text) {
    const int index = indexOf(text);
    switch (index % 3) {
        case 0:
            return {{"person", "User", 0.9}};
        case 1:
            return {};
        default:
            return {{"software_tool", "Tool " + std::to_string(index), 0.8}, {"app", "App", 0.4}};
    }
}

class EntityBackfillerTest : public ::testing::Test {
protected:
    // `count` observations with descriptions, one second apart and inserted newest first, so that
    // only the store's ordering can hand them over oldest first.
    void addObservations(int count) {
        for (int index = count - 1; index >= 0; --index) {
            database_.insertObservation(observationId(index), std::nullopt, 1'700'000'000.0 + index,
                                        description(index));
        }
    }
    void refuse(const std::string& table, const std::string& when) {
        database_.exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " WHEN " + when +
                       " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }
    void runBackfill(std::int32_t batchSize = 50) {
        EntityBackfiller backfiller(context_.get_executor(), observations_, extractor_, entities_, batchSize);
        runBlocking(context_, backfiller.run());
        finalProgress_ = runBlocking(context_, backfiller.progress());
    }
    std::vector<std::string> backfillLines() const {
        return logs_.messagesStartingWith("[EntityBackfiller] ");
    }
    std::vector<std::string> rows(const std::string& sql) const { return queryRows(databasePath(), sql); }
    std::string count(const std::string& sql) const { return rows(sql).at(0); }
    std::filesystem::path databasePath() const { return home_.orvalenFolder() / "orvalen.db"; }

    void TearDown() override {
        runBlocking(context_, observations_.close());
        runBlocking(context_, entities_.close());
    }

    orvalen::testing::TemporaryHome home_;
    orvalen::testing::RecorderDatabase database_{databasePath()};
    asio::io_context context_;
    store::SQLiteObservationStore observations_{context_.get_executor(), databasePath()};
    store::SQLiteEntityStore entities_{context_.get_executor(), databasePath()};
    ScriptedExtractor extractor_;
    orvalen::testing::ScopedLogCapture logs_;
    Progress finalProgress_;
};

TEST_F(EntityBackfillerTest, NothingUnattemptedMeansOneCheckAndNothingToDo) {
    database_.insertObservation("blank", std::nullopt, 1'700'000'000.0, "   ");
    database_.insertObservation("no-description", std::nullopt, 1'700'000'001.0, std::nullopt);
    database_.insertObservation("done", std::nullopt, 1'700'000'002.0, "already handled");
    database_.exec("INSERT INTO observation_entity_attempts VALUES ('done', 1700000003, 'completed')");

    runBackfill();

    EXPECT_EQ(
        backfillLines(),
        (std::vector<std::string>{"[EntityBackfiller] Checking for unenriched observations...",
                                  "[EntityBackfiller] All observations already attempted — nothing to do."}));
    EXPECT_TRUE(extractor_.calls.empty());
    EXPECT_EQ(finalProgress_, (Progress{false, 0, 0}));
}

TEST_F(EntityBackfillerTest, WalksOldestFirstInBatchesSavingWhatPassesTheFilter) {
    addObservations(120);
    extractor_.entitiesFor = ruleEntities;

    runBackfill();

    ASSERT_EQ(extractor_.calls.size(), 3u);
    EXPECT_EQ(extractor_.calls[0].size(), 50u);
    EXPECT_EQ(extractor_.calls[1].size(), 50u);
    EXPECT_EQ(extractor_.calls[2].size(), 20u);
    std::vector<std::string> texts;
    for (const auto& call : extractor_.calls) {
        texts.insert(texts.end(), call.begin(), call.end());
    }
    for (int index = 0; index < 120; ++index) {
        ASSERT_EQ(texts[static_cast<std::size_t>(index)], description(index));
    }
    EXPECT_EQ(
        backfillLines(),
        (std::vector<std::string>{
            "[EntityBackfiller] Checking for unenriched observations...",
            "[EntityBackfiller] Progress: 50 attempted, 16 with entities, 0 failed saves in last batch.",
            "[EntityBackfiller] Progress: 100 attempted, 17 with entities, 0 failed saves in last batch.",
            "[EntityBackfiller] Progress: 120 attempted, 7 with entities, 0 failed saves in last batch.",
            "[EntityBackfiller] Backfill complete. Attempted 120 observations."}));
    EXPECT_EQ(finalProgress_, (Progress{false, 120, 40}));

    // Every observation is marked completed, also those whose entities were all filtered out; only
    // the tools passed the filter, and they belong to their own observations.
    EXPECT_EQ(rows("SELECT status, COUNT(*) FROM observation_entity_attempts GROUP BY status"),
              std::vector<std::string>{"completed|120"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM observation_entities"), "40");
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM observation_entities e JOIN observations o ON o.id = e.observation_id "
              "WHERE e.entity_kind = 'software_tool' AND e.confidence BETWEEN 0.79 AND 0.81 AND "
              "'Tool ' || CAST(substr(o.vlm_description, 13) AS INTEGER) = e.entity_value"),
        "40");

    // A second run finds nothing left.
    logs_.clear();
    runBackfill();
    EXPECT_EQ(backfillLines().back(),
              "[EntityBackfiller] All observations already attempted — nothing to do.");
    EXPECT_EQ(extractor_.calls.size(), 3u);
}

TEST_F(EntityBackfillerTest, ProgressAnswersWhileABatchWaitsForTheExtractor) {
    addObservations(60);
    extractor_.entitiesFor = ruleEntities;
    asio::steady_timer gate(context_, asio::steady_timer::time_point::max());
    extractor_.gate = &gate;
    EntityBackfiller backfiller(context_.get_executor(), observations_, extractor_, entities_, 50);
    EXPECT_EQ(runBlocking(context_, backfiller.progress()), (Progress{false, 0, 0}));

    bool finished = false;
    asio::co_spawn(context_, backfiller.run(), [&](std::exception_ptr) { finished = true; });
    context_.restart();  // runBlocking left the loop stopped when it ran out of work
    while (extractor_.calls.empty() && context_.run_one() > 0) {
    }
    ASSERT_EQ(extractor_.calls.size(), 1u);
    EXPECT_EQ(runBlocking(context_, backfiller.progress()), (Progress{true, 0, 0}));

    gate.cancel();  // the first batch goes on; the second waits at the gate again
    context_.restart();
    while (extractor_.calls.size() < 2 && context_.run_one() > 0) {
    }
    EXPECT_EQ(runBlocking(context_, backfiller.progress()), (Progress{true, 50, 16}));

    gate.cancel();
    context_.restart();
    while (!finished && context_.run_one() > 0) {
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(runBlocking(context_, backfiller.progress()), (Progress{false, 60, 20}));
}

TEST_F(EntityBackfillerTest, AFailedSaveMarksThatObservationFailedAndTheRunGoesOn) {
    addObservations(60);
    extractor_.entitiesFor = ruleEntities;
    refuse("observation_entities", "NEW.entity_value = 'Tool 5'");

    runBackfill();

    const std::vector<std::string> lines = backfillLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(
        lines[1],
        "[EntityBackfiller] Failed to save entities for obs obs-005: EntityStore insert failed: refused by "
        "the test — marking failed for startup backfill.");
    EXPECT_EQ(lines[2],
              "[EntityBackfiller] Progress: 50 attempted, 15 with entities, 1 failed saves in last batch.");
    EXPECT_EQ(lines[3],
              "[EntityBackfiller] Progress: 60 attempted, 4 with entities, 0 failed saves in last batch.");
    EXPECT_EQ(lines[4], "[EntityBackfiller] Backfill complete. Attempted 60 observations.");
    EXPECT_EQ(finalProgress_, (Progress{false, 60, 19}));
    EXPECT_EQ(rows("SELECT status, COUNT(*) FROM observation_entity_attempts GROUP BY status"),
              (std::vector<std::string>{"completed|59", "failed|1"}));
    EXPECT_EQ(rows("SELECT observation_id FROM observation_entity_attempts WHERE status = 'failed'"),
              std::vector<std::string>{"obs-005"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM observation_entities WHERE observation_id = 'obs-005'"), "0");
}

class EntityBackfillerStops : public EntityBackfillerTest {
public:
    ScriptedExtractor& extractor() { return extractor_; }
    void refuseRows(const std::string& table, const std::string& when) { refuse(table, when); }
    asio::awaitable<void> closeObservations() { return observations_.close(); }
    asio::io_context& context() { return context_; }
};

struct StopCase {
    const char* name;
    std::function<void(EntityBackfillerStops&)> arrange;
    std::string errorLine;
    Progress progress;
    std::string attemptRows;  // how many observations carry an attempt row afterwards
    std::string entityRows;   // how many entity rows were saved
};

TEST_F(EntityBackfillerStops, AtTheFirstFailureOfTheFetchTheExtractorOrAMark) {
    // The cases share the fixture's database, emptied before each; the closed store comes last.
    const StopCase cases[] = {
        {"the extractor fails on the second batch: the first stays marked",
         [](EntityBackfillerStops& test) { test.extractor().failingCall = 2; },
         "[EntityBackfiller] Error (non-fatal): the model is gone. Backfill stopped.",
         {false, 50, 16},
         "50",
         "16"},
        {"the extractor returns one list too few: nothing of that batch is saved or marked",
         [](EntityBackfillerStops& test) { test.extractor().shortCall = 1; },
         "[EntityBackfiller] Extractor returned 49 results for 50 texts — aborting batch.",
         {false, 0, 0},
         "0",
         "0"},
        {"the completed mark fails: saved entities stay, nothing is marked",
         [](EntityBackfillerStops& test) { test.refuseRows("observation_entity_attempts", "1"); },
         "[EntityBackfiller] Error (non-fatal): ObservationStore insert failed: refused by the test. "
         "Backfill "
         "stopped.",
         {false, 0, 0},
         "0",
         "16"},
        {"the failed mark fails after the completed one went in",
         [](EntityBackfillerStops& test) {
             test.refuseRows("observation_entities", "NEW.entity_value = 'Tool 2'");
             test.refuseRows("observation_entity_attempts", "NEW.status = 'failed'");
         },
         "[EntityBackfiller] Error (non-fatal): ObservationStore insert failed: refused by the test. "
         "Backfill "
         "stopped.",
         {false, 0, 0},
         "49",
         "15"},
        {"the fetch fails: the extractor is never asked",
         [](EntityBackfillerStops& test) { runBlocking(test.context(), test.closeObservations()); },
         "[EntityBackfiller] Error (non-fatal): ObservationStore query failed: fetchUnenrichedObservations "
         "prepare: connection is closed. Backfill stopped.",
         {false, 0, 0},
         "0",
         "0"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        database_.exec("DROP TRIGGER IF EXISTS refuse_observation_entities");
        database_.exec("DROP TRIGGER IF EXISTS refuse_observation_entity_attempts");
        database_.exec(
            "DELETE FROM observation_entities; DELETE FROM observation_entity_attempts; "
            "DELETE FROM observations");
        extractor_ = ScriptedExtractor();
        extractor_.entitiesFor = ruleEntities;
        logs_.clear();
        addObservations(120);
        c.arrange(*this);

        runBackfill();

        const std::vector<std::string> lines = backfillLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.errorLine);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.find("Backfill complete") != std::string::npos;
                                }),
                  0);
        EXPECT_EQ(finalProgress_, c.progress);
        EXPECT_EQ(count("SELECT COUNT(*) FROM observation_entity_attempts"), c.attemptRows);
        EXPECT_EQ(count("SELECT COUNT(*) FROM observation_entities"), c.entityRows);
    }
}

TEST(EntityBackfillerWithTheModel, EnrichesOlderObservationsWithWhatTheReferenceFinds) {
    orvalen::testing::TemporaryHome home;
    const std::filesystem::path model = home.path() / "tiny-gliner2";
    orvalen::testing::runGliner2Reference({"checkpoint", model.string(), "--for-extraction"});
    const std::vector<std::string> texts = {
        "the user is editing python code in the terminal with github and slack",
        "debugging a rust api test error in the browser",
        "slack",
    };
    const auto reference = orvalen::testing::referenceEntityExtractions(
        model, texts, GLiNEREntityExtractor::defaultLabels(), 0.5, home.path());
    std::vector<std::string> expected;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        ASSERT_GE(reference[index].closestDecision, 1e-3) << texts[index];
        std::vector<ExtractedEntity> found;
        for (const auto& entity : reference[index].entities) {
            std::string kind = entity.label;
            std::replace(kind.begin(), kind.end(), ' ', '_');
            found.push_back({kind, entity.text, entity.confidence});
        }
        for (const ExtractedEntity& entity : EntityFilter::apply(found, 0.5)) {
            expected.push_back(observationId(static_cast<int>(index)) + "|" + entity.kind + "|" +
                               entity.value);
        }
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_FALSE(expected.empty()) << "the checkpoint must find entities for this test to mean anything";

    const std::filesystem::path databasePath = home.orvalenFolder() / "orvalen.db";
    orvalen::testing::RecorderDatabase database(databasePath);
    for (std::size_t index = 0; index < texts.size(); ++index) {
        database.insertObservation(observationId(static_cast<int>(index)), std::nullopt,
                                   1'700'000'000.0 + static_cast<double>(index), texts[index]);
    }
    asio::io_context context;
    store::SQLiteObservationStore observations(context.get_executor(), databasePath);
    store::SQLiteEntityStore entities(context.get_executor(), databasePath);
    GLiNEREntityExtractor extractor(model.string(), 0.5f, {"http://127.0.0.1:9", home.path() / "hub"});
    EntityBackfiller backfiller(context.get_executor(), observations, extractor, entities, 2);
    {
        const orvalen::testing::CapturedStandardOutput quiet;  // the span head lists its tensors
        runBlocking(context, backfiller.run());
    }
    runBlocking(context, observations.close());
    runBlocking(context, entities.close());

    EXPECT_EQ(queryRows(databasePath,
                        "SELECT observation_id || '|' || entity_kind || '|' || entity_value "
                        "FROM observation_entities ORDER BY 1"),
              expected);
    EXPECT_EQ(queryRows(databasePath,
                        "SELECT COUNT(*) FROM observation_entity_attempts WHERE status = 'completed'"),
              std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace orvalen::entities

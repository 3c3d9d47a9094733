// TopicBlockCompactorTests.cpp: the compactor on a real migrated database with a scripted model:
// groups into new threads and anchors, ids the reply invents, the fallback for a reply without
// groups, a block or an anchor named by two groups, failures of the model and of a compaction's
// transaction, the day windows of a flush across a daylight-saving change in Europe/Berlin, and one
// compaction at a time while another call waits for the model.
#include <TopicBlocks/TopicBlockCompactor.h>

#include "ScriptedTextGeneration.h"
#include "TopicBlockStoreFixture.h"

#include <TopicBlocks/TopicBlockStore.sqlite.adapter.h>

#include <OrvalenTestSupport/ManualClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace orvalen::topicblocks {
namespace {

using orvalen::testing::ScopedLogCapture;
using testing::BlockRow;
using testing::compactionReply;
using testing::ReplyGroup;
using testing::ScriptedTextGeneration;
using Priority = TopicBlockCompactor::Priority;
using Lines = std::vector<std::string>;

// The raw blocks of one morning, each with two observations.
const double kMorning = 1'743'321'600;  // 2025-03-30 10:00 in Berlin

class TopicBlockCompactorTest : public testing::TopicBlockStoreFixture {
protected:
    std::unique_ptr<TopicBlockCompactor> makeCompactor(std::int32_t minRawBlocks, std::int32_t chunkSize) {
        return std::make_unique<TopicBlockCompactor>(
            context.get_executor(), store, model, minRawBlocks, chunkSize, clock,
            std::make_unique<LocalCalendar>("Europe/Berlin", "en_US"));
    }
    void insertMorning(int count) {
        for (int i = 0; i < count; ++i) {
            database.insert(
                BlockRow("R" + std::to_string(i + 1), kMorning + 600 * i, kMorning + 600 * i + 300)
                    .withObservationCount(2)
                    .withApps({i % 2 == 0 ? "Code" : "Mail"}),
                2);
        }
    }
    // The compacted block made by "Created compacted block <id>" lines, in log order.
    std::vector<std::string> createdIds() const {
        std::vector<std::string> ids;
        const std::regex created(R"(\[TopicBlockCompactor\] Created compacted block (tb-[0-9A-F-]{36}): .*)");
        for (const std::string& line : logs.messages()) {
            std::smatch match;
            if (std::regex_match(line, match, created)) {
                ids.push_back(match[1]);
            }
        }
        return ids;
    }

    ScopedLogCapture logs;
    ScriptedTextGeneration model;
    orvalen::testing::ManualClock clock{Clock::TimePoint(std::chrono::seconds(1'750'000'000))};
};

TEST_F(TopicBlockCompactorTest, ProduceWorkWritesTheGroupsTheModelNames) {
    insertMorning(4);
    database.insert(BlockRow("A-inside", kMorning + 60, kMorning + 120).compacted(5).withObservationCount(3),
                    1);
    database.insert(BlockRow("A-outside", kMorning - 600, kMorning + 60).compacted(5));
    model.replies.push_back("<think>R4 could go anywhere</think>\n" +
                            compactionReply({{"Parser", {"R1", "R2", "invented-id"}},
                                             {"Review", {"R3"}, "A-inside", "review", "[Zed, Code]"},
                                             {"Unknown anchor", {"A-outside"}, "A-outside"}}));
    const auto compactor = makeCompactor(2, 10);

    EXPECT_TRUE(run(compactor->produceWork()));

    ASSERT_EQ(model.requests.size(), 1u);
    const ScriptedTextGeneration::Request& request = model.requests[0];
    EXPECT_EQ(request.priority, Priority::normal);
    EXPECT_EQ(request.maxTokens, 4000);
    EXPECT_TRUE(request.shows("R1") && request.shows("R4") && request.shows("A-inside"));
    EXPECT_FALSE(request.shows("A-outside"));  // not wholly inside the chunk's span

    const std::vector<std::string> created = createdIds();
    ASSERT_EQ(created.size(), 1u);
    const std::string& thread = created[0];
    EXPECT_EQ(
        logs.messagesStartingWith("[TopicBlockCompactor]"),
        (Lines{"[TopicBlockCompactor] Created compacted block " + thread + ": 2 raw -> 4 obs reassigned",
               "[TopicBlockCompactor] Merged 1 raw block(s) into anchor A-inside: 2 obs reassigned"}));
    EXPECT_EQ(database.pendingIds(), "R4");
    EXPECT_EQ(database.observationOwners(),
              "A-inside-obs0:A-inside,R1-obs0:" + thread + ",R1-obs1:" + thread + ",R2-obs0:" + thread +
                  ",R2-obs1:" + thread + ",R3-obs0:A-inside,R3-obs1:A-inside,R4-obs0:R4,R4-obs1:R4");
    EXPECT_EQ(
        db().text(
            "SELECT from_ts || '|' || to_ts || '|' || observation_count || '|' || effort_seconds || '|' || "
            "compacted_at || '|' || recording_id || '|' || context_ids || '|' || "
            "json_extract(classification, '$.label') || '|' || "
            "json_extract(classification, '$.apps') FROM topic_blocks WHERE id = '" +
            thread + "'"),
        "1743321600.0|1743322500.0|4|600.0|1750000000.0|__recorder__|[]|Parser|[\"Code\"]");
    EXPECT_EQ(
        db().text(
            "SELECT from_ts || '|' || to_ts || '|' || observation_count || '|' || compacted_at || '|' || "
            "json_extract(classification, '$.activity_type') || '|' || "
            "json_extract(classification, '$.apps') FROM topic_blocks WHERE id = 'A-inside'"),
        "1743321660.0|1743323100.0|5|1750000000.0|review|[\"Zed\",\"Code\"]");
}

TEST_F(TopicBlockCompactorTest, ProduceWorkAsksNothingOfTheModelWithTooFewPendingBlocks) {
    const struct {
        const char* name;
        int pending;
        std::int32_t minRawBlocks;
        bool worked;
    } cases[] = {
        {"fewer than the minimum", 1, 2, false},
        {"no pending block, minimum 0", 0, 0, false},
        {"no pending block, negative minimum", 0, -3, false},
        {"one pending block, minimum 0", 1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database.exec("DELETE FROM topic_blocks; DELETE FROM observations");
        model.requests.clear();
        logs.clear();
        insertMorning(c.pending);
        EXPECT_EQ(run(makeCompactor(c.minRawBlocks, 10)->produceWork()), c.worked);
        EXPECT_EQ(model.requests.size(), c.worked ? 1u : 0u);
        EXPECT_FALSE(
            logs.contains("[TopicBlockCompactor] WARN: 0 groups available after fallback \u2014 skipping "
                          "compaction"));
    }
}

TEST_F(TopicBlockCompactorTest, ProduceWorkTakesTheNewestChunkFirst) {
    insertMorning(5);
    const auto compactor = makeCompactor(1, 2);
    EXPECT_TRUE(run(compactor->produceWork()));
    EXPECT_EQ(database.pendingIds(), "R1,R2,R3");
    ASSERT_EQ(model.requests.size(), 1u);
    EXPECT_TRUE(model.requests[0].shows("R4") && model.requests[0].shows("R5"));
}

TEST_F(TopicBlockCompactorTest, AReplyWithoutUsableGroupsFallsBackToGroupingByApps) {
    const std::string replies[] = {
        "Sorry, I cannot group these.",
        compactionReply({{"Invented only", {"R9", "A1"}}}),  // no raw block of the chunk
        "<think>GROUP 1:\nlabel: x\nblockIds: [R1]\n</think>",
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        database.exec("DELETE FROM topic_blocks; DELETE FROM observations");
        logs.clear();
        database.insert(BlockRow("R1", kMorning, kMorning + 300).withApps({"Code"}), 1);
        database.insert(BlockRow("R2", kMorning + 600, kMorning + 900).withApps({"Code", "Mail"}), 2);
        database.insert(BlockRow("R3", kMorning + 1200, kMorning + 1500).withApps({"Zed"}), 1);
        model.replies.push_back(reply);
        EXPECT_TRUE(run(makeCompactor(1, 10)->produceWork()));
        EXPECT_EQ(
            logs.messagesStartingWith("[TopicBlockCompactor] WARN"),
            (Lines{"[TopicBlockCompactor] WARN: 0 groups parsed from LLM response \u2014 falling back to "
                   "deterministic grouping"}));
        EXPECT_EQ(createdIds().size(), 2u);
        EXPECT_EQ(database.pendingIds(), "");
        EXPECT_EQ(
            db().column("SELECT observation_count || ':' || json_extract(classification, '$.apps') FROM "
                        "topic_blocks ORDER BY from_ts"),
            "2:[\"Code\",\"Mail\"],1:[\"Zed\"]");
        EXPECT_EQ(
            db().integer("SELECT COUNT(*) FROM observations WHERE tb_id IN (SELECT id FROM topic_blocks)"),
            4);
    }
}

TEST_F(TopicBlockCompactorTest, ABlockNamedTwiceIsAbsorbedOnceAndAnAnchorNamedTwiceMergesInTurn) {
    insertMorning(3);
    database.insert(
        BlockRow("A1", kMorning + 60, kMorning + 120).compacted(5).withObservationCount(3).withEffort(50), 1);
    model.replies.push_back(compactionReply({{"First", {"R1", "R2", "R1"}, "A1"},
                                             {"Second", {"R2", "R3"}, "A1", "debugging"},
                                             {"Nothing left", {"R1"}},
                                             {"Again", {"R3"}, "A1"}}));
    EXPECT_TRUE(run(makeCompactor(1, 10)->produceWork()));

    EXPECT_EQ(logs.messagesStartingWith("[TopicBlockCompactor]"),
              (Lines{"[TopicBlockCompactor] Merged 2 raw block(s) into anchor A1: 4 obs reassigned",
                     "[TopicBlockCompactor] Merged 1 raw block(s) into anchor A1: 2 obs reassigned"}));
    // 3 + 2 + 2 + 2 observations; 50 s + three raw blocks of 300 s counted once each.
    EXPECT_EQ(db().column("SELECT id || '|' || from_ts || '|' || to_ts || '|' || observation_count || '|' || "
                          "effort_seconds || '|' || json_extract(classification, '$.label') || '|' || "
                          "json_extract(classification, '$.activity_type') FROM topic_blocks"),
              "A1|1743321600.0|1743323100.0|9|950.0|Second|debugging");
    EXPECT_EQ(db().integer("SELECT COUNT(*) FROM observations WHERE tb_id = 'A1'"), 7);
}

TEST_F(TopicBlockCompactorTest, AFailedCompactionKeepsEarlierGroupsAndLeavesItsOwnBlocksUntouched) {
    insertMorning(4);
    database.insert(BlockRow("A1", kMorning + 60, kMorning + 120).compacted(5).withObservationCount(3), 1);
    database.exec(
        "CREATE TRIGGER fail BEFORE UPDATE OF tb_id ON observations WHEN new.tb_id = 'A1' "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    model.replies.push_back(
        compactionReply({{"New", {"R1"}}, {"Merge", {"R2", "R3"}, "A1"}, {"Later", {"R4"}}}));
    const std::string anchorRow =
        "SELECT to_ts || '|' || observation_count || '|' || compacted_at || '|' || "
        "classification FROM topic_blocks WHERE id = 'A1'";
    const std::optional<std::string> anchorBefore = db().text(anchorRow);
    try {
        run(makeCompactor(1, 10)->produceWork());
        ADD_FAILURE() << "the compaction succeeded";
    } catch (const TopicBlockStoreError& error) {
        EXPECT_STREQ(error.what(), "TopicBlockStore query failed: injected");
    }
    ASSERT_EQ(createdIds().size(), 1u);
    EXPECT_EQ(database.pendingIds(), "R2,R3,R4");
    EXPECT_EQ(db().text(anchorRow), anchorBefore);
    EXPECT_EQ(
        db().column("SELECT tb_id FROM observations WHERE id LIKE 'R2%' OR id LIKE 'R3%' OR id LIKE 'A1%' "
                    "ORDER BY id"),
        "A1,R2,R2,R3,R3");
}

TEST_F(TopicBlockCompactorTest, AFailedModelCallWritesNothingAndDoesNotFallBack) {
    insertMorning(2);
    model.failure = "worker died";
    EXPECT_THROW(run(makeCompactor(1, 10)->produceWork()), std::runtime_error);
    EXPECT_EQ(database.pendingIds(), "R1,R2");
    EXPECT_EQ(database.compactedCount(), 0);
    EXPECT_TRUE(logs.messagesStartingWith("[TopicBlockCompactor]").empty());
}

TEST_F(TopicBlockCompactorTest, FlushCompactsEachLocalDayAcrossADaylightSavingChange) {
    // Berlin moves to summer time on 2025-03-30 at 02:00, so that day has 23 hours: it starts at
    // 2025-03-29 23:00 UTC and the next starts at 2025-03-30 22:00 UTC.
    const BlockRow rows[] = {
        BlockRow("D1-early-on-the-first-day", 1'743'231'600, 1'743'235'200),  // 03-29 08:00-09:00
        BlockRow("X-across-midnight", 1'743'287'400, 1'743'291'000),          // 03-29 23:30 to 03-30 00:30
        BlockRow("D2-late-on-the-short-day", 1'743'369'000, 1'743'370'800),   // 03-30 23:10-23:40
        BlockRow("D3-just-after-midnight", 1'743'373'200, 1'743'375'000),     // 03-31 00:20-00:50
        BlockRow("Z-ends-after-the-range", 1'743'411'600, 1'743'418'800),     // 03-31 11:00-13:00
    };
    for (const BlockRow& row : rows) {
        database.insert(row, 1);
    }
    run(makeCompactor(5, 10)->flush(1'743'246'000, 1'743'415'200));  // 03-29 12:00 to 03-31 12:00

    ASSERT_EQ(model.requests.size(), 3u);
    for (const auto& request : model.requests) {
        EXPECT_EQ(request.priority, Priority::critical);
    }
    EXPECT_TRUE(model.requests[0].shows("D1-early-on-the-first-day"));
    EXPECT_TRUE(model.requests[1].shows("D2-late-on-the-short-day"));
    EXPECT_FALSE(model.requests[1].shows("D3-just-after-midnight"));  // a 24-hour day would take it
    EXPECT_TRUE(model.requests[2].shows("D3-just-after-midnight"));
    EXPECT_EQ(
        logs.messagesStartingWith("[TopicBlockCompactor] Flush"),
        (Lines{"[TopicBlockCompactor] Flush requested for range 1743246000.0 - 1743415200.0",
               "[TopicBlockCompactor] Flush: compacted 1 block(s) for day 2025-03-28 23:00:00 +0000",
               "[TopicBlockCompactor] Flush: compacted 1 block(s) for day 2025-03-29 23:00:00 +0000",
               "[TopicBlockCompactor] Flush: compacted 1 block(s) for day 2025-03-30 22:00:00 +0000",
               "[TopicBlockCompactor] Flush: 1 pending block(s) cross local midnight and stay pending"}));
    EXPECT_EQ(database.pendingIds(), "X-across-midnight,Z-ends-after-the-range");
}

TEST_F(TopicBlockCompactorTest, FlushWorksThroughAFullDayChunkByChunk) {
    insertMorning(5);
    run(makeCompactor(5, 2)->flush(kMorning, kMorning + 3600));
    ASSERT_EQ(model.requests.size(), 3u);
    EXPECT_TRUE(model.requests[0].shows("R1") && model.requests[0].shows("R2"));  // oldest first
    EXPECT_TRUE(model.requests[2].shows("R5"));
    EXPECT_EQ(database.pendingIds(), "");
    EXPECT_TRUE(
        logs.contains("[TopicBlockCompactor] Flush: compacted 5 block(s) for day 2025-03-29 23:00:00 +0000"));
}

TEST_F(TopicBlockCompactorTest, FlushOfSomethingThatIsNoRangeOfInstantsReturnsAtOnce) {
    insertMorning(1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double from;
        double to;
        Lines expected;
    } cases[] = {
        {nan,
         kMorning,
         {"[TopicBlockCompactor] Flush requested for range nan - 1743321600.0",
          "[TopicBlockCompactor] Flush skipped: nan - 1743321600.0 is not a range of instants"}},
        {kMorning,
         infinity,
         {"[TopicBlockCompactor] Flush requested for range 1743321600.0 - inf",
          "[TopicBlockCompactor] Flush skipped: 1743321600.0 - inf is not a range of instants"}},
        {-infinity,
         kMorning,
         {"[TopicBlockCompactor] Flush requested for range -inf - 1743321600.0",
          "[TopicBlockCompactor] Flush skipped: -inf - 1743321600.0 is not a range of instants"}},
        {0,
         1e300,
         {"[TopicBlockCompactor] Flush requested for range 0.0 - 1e+300",
          "[TopicBlockCompactor] Flush skipped: 0.0 - 1e+300 is not a range of instants"}},
        {kMorning + 86400,
         kMorning,  // ends before the day it starts in
         {"[TopicBlockCompactor] Flush requested for range 1743408000.0 - 1743321600.0"}},
    };
    for (const auto& c : cases) {
        logs.clear();
        run(makeCompactor(1, 10)->flush(c.from, c.to));
        EXPECT_EQ(logs.messages(), c.expected);
    }
    EXPECT_TRUE(model.requests.empty());
    EXPECT_EQ(database.pendingIds(), "R1");
}

// Starts a call and polls the loop until nothing more can run; the call's completion is recorded.
template <typename T>
std::shared_ptr<std::optional<std::exception_ptr>> start(asio::io_context& context, asio::awaitable<T> call) {
    auto finished = std::make_shared<std::optional<std::exception_ptr>>();
    asio::co_spawn(context, std::move(call),
                   [finished](std::exception_ptr error, auto...) { *finished = error; });
    return finished;
}

TEST_F(TopicBlockCompactorTest, AFlushWaitsWhileProduceWorkWaitsForTheModel) {
    insertMorning(3);
    model.hold = true;
    const auto compactor = makeCompactor(1, 2);
    const auto produced = start(context, compactor->produceWork());
    context.poll();
    ASSERT_EQ(model.heldCount(), 1u);
    const auto flushed = start(context, compactor->flush(kMorning, kMorning + 3600));
    context.restart();
    context.poll();
    EXPECT_EQ(model.requests.size(), 1u) << "the flush read the chunk the running compaction holds";
    EXPECT_FALSE(produced->has_value());
    EXPECT_FALSE(flushed->has_value());

    model.releaseOne();
    context.restart();
    context.poll();
    ASSERT_TRUE(produced->has_value());
    EXPECT_EQ(**produced, nullptr);
    ASSERT_EQ(model.requests.size(), 2u);
    EXPECT_TRUE(model.requests[1].shows("R1"));
    EXPECT_FALSE(model.requests[1].shows("R2") || model.requests[1].shows("R3"));

    model.releaseOne();
    context.restart();
    context.poll();
    ASSERT_TRUE(flushed->has_value());
    EXPECT_EQ(**flushed, nullptr);
    EXPECT_EQ(model.mostInFlight, 1);
    EXPECT_EQ(database.pendingIds(), "");
    EXPECT_EQ(db().integer("SELECT SUM(observation_count) FROM topic_blocks"), 6);
}

}  // namespace
}  // namespace orvalen::topicblocks

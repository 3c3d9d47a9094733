// FrameAnalyzerTests.cpp: one analysis cycle from claim to summary line, against a real database
// (migrated to the current schema in a temporary home) and the real SQLite stores. The queue and
// the entity extractor are fakes: they script the model's replies and failures. Store faults come
// from SQLite itself (triggers that abort a write) or, for the frame store's marks, which cannot be
// made to fail once and then succeed, from a decorator over the real store.
#include <Analysis/FrameAnalyzer.h>

#include <Analysis/InferenceWorkerError.h>
#include <Foundation/CaughtFailure.h>
#include <Foundation/TaskClock.h>
#include <Store/MigrationRunner.h>
#include <Store/EntityStore.sqlite.adapter.h>
#include <Store/FrameStore.sqlite.adapter.h>
#include <Store/ObservationStore.sqlite.adapter.h>

#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/RunBlocking.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/RecordingTraceSink.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

namespace orvalen::analysis {
namespace {

using orvalen::testing::ManualTaskClock;
using orvalen::testing::RecordingTraceSink;
using orvalen::testing::ScopedLogCapture;

using entities::ExtractedEntity;
using store::DbFrame;
using store::FrameDescription;
using testing::runBlocking;
using namespace std::chrono_literals;

// A reply line as the parser hands it over: `number` is the frame number the line carried
// (1-based), nullopt for a line without a readable one.
FrameDescription line(std::optional<int> number, std::string description) {
    FrameDescription reply;
    reply.description = std::move(description);
    reply.activity = "coding";
    reply.apps = {"VS Code"};
    reply.topics = {"SQL"};
    if (number) {
        reply.frameIndex = *number - 1;
    }
    return reply;
}

// The inference queue as the analyzer sees it. Each job takes the next scripted reply, which may
// throw; the job takes `jobDuration` of the task clock, so the phase can be read while it runs.
class FakeQueue final : public FrameAnalysisQueue {
public:
    explicit FakeQueue(TaskClock& clock) : clock_(clock) {}

    using Reply = std::function<std::vector<FrameDescription>(const std::vector<DbFrame>&)>;
    void replyWith(std::vector<FrameDescription> lines) {
        replies_.push_back([lines](const std::vector<DbFrame>&) { return lines; });
    }
    void failWith(std::exception_ptr error) {
        replies_.push_back([error](const std::vector<DbFrame>&) -> std::vector<FrameDescription> {
            std::rethrow_exception(error);
        });
    }
    template <typename Error>
    void failWith(Error error) {
        failWith(std::make_exception_ptr(std::move(error)));
    }

    asio::awaitable<std::vector<FrameDescription>> analyzeFrames(std::vector<DbFrame> frames) override {
        batches.push_back(frames);
        co_await clock_.sleepFor(jobDuration);
        if (replies_.empty()) {
            throw std::logic_error("FakeQueue: no reply scripted");
        }
        Reply reply = std::move(replies_.front());
        replies_.pop_front();
        co_return reply(frames);
    }
    asio::awaitable<void> signalHeavyWorkCompleted() override {
        ++heavyWorkSignals;
        co_return;
    }

    std::vector<std::vector<DbFrame>> batches;
    int heavyWorkSignals = 0;
    Clock::Duration jobDuration = 1500ms;

private:
    TaskClock& clock_;
    std::deque<Reply> replies_;
};

class FakeExtractor final : public entities::EntityExtractionPort {
public:
    asio::awaitable<bool> isReady() override { co_return true; }
    asio::awaitable<std::vector<std::vector<ExtractedEntity>>> extract(
        std::vector<std::string> texts) override {
        calls.push_back(texts);
        if (error) {
            std::rethrow_exception(error);
        }
        if (result) {
            co_return *result;
        }
        co_return std::vector<std::vector<ExtractedEntity>>(texts.size());
    }

    std::vector<std::vector<std::string>> calls;
    std::optional<std::vector<std::vector<ExtractedEntity>>> result;  // nullopt: nothing found
    std::exception_ptr error;
};

// The real frame store with marks that fail on request: `failMarkAnalyzed` times for the next
// markFramesAnalyzed calls, and markFrameFailed for the ids in `failMarkFailed`.
class FaultyFrameStore final : public store::FrameStore {
public:
    explicit FaultyFrameStore(store::FrameStore& real) : real_(real) {}

    void insertFrame(const store::FrameMetadata& frame) override { real_.insertFrame(frame); }
    std::int64_t pendingFrameCount() override { return real_.pendingFrameCount(); }
    std::int64_t totalFrameCount() override { return real_.totalFrameCount(); }
    std::vector<std::string> imagePathsSince(double timestamp) override {
        return real_.imagePathsSince(timestamp);
    }
    std::vector<DbFrame> claimFrames(std::int32_t batchSize) override {
        ++claims;
        if (failClaim) {
            throw store::FrameStoreError::queryFailed("disk I/O error");
        }
        return real_.claimFrames(batchSize);
    }
    void markFramesAnalyzed(const std::vector<std::string>& ids) override {
        if (failMarkAnalyzed > 0) {
            --failMarkAnalyzed;
            throw store::FrameStoreError::queryFailed("database is locked");
        }
        real_.markFramesAnalyzed(ids);
    }
    void markFrameFailed(const std::string& id) override {
        if (failMarkFailed.contains(id)) {
            throw store::FrameStoreError::queryFailed("database is locked");
        }
        real_.markFrameFailed(id);
    }
    void releaseFrames(const std::vector<std::string>& ids) override {
        released.push_back(ids);
        real_.releaseFrames(ids);
    }
    void walCheckpoint() override { real_.walCheckpoint(); }
    void close() override { real_.close(); }

    bool failClaim = false;
    int failMarkAnalyzed = 0;
    std::set<std::string> failMarkFailed;
    int claims = 0;
    std::vector<std::vector<std::string>> released;

private:
    store::FrameStore& real_;
};

// A plain connection for looking at the rows and installing faults.
class Database {
public:
    explicit Database(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &handle_) != SQLITE_OK) {
            throw std::runtime_error("cannot open the test database");
        }
        sqlite3_busy_timeout(handle_, 5000);
    }
    ~Database() { sqlite3_close(handle_); }

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "unknown";
            sqlite3_free(message);
            throw std::runtime_error(text + " in: " + sql);
        }
    }
    // Every row of a query, its columns joined with "|".
    std::vector<std::string> rows(const std::string& sql) { return testing::queryRows(handle_, sql); }
    // Makes inserts into `table` fail with `message` when `condition` holds for the new row.
    void failInserts(const std::string& table, const std::string& condition, const std::string& message) {
        exec("CREATE TRIGGER fail_" + table + " BEFORE INSERT ON " + table + " WHEN " + condition +
             " BEGIN SELECT RAISE(ABORT, '" + message + "'); END");
    }

private:
    sqlite3* handle_ = nullptr;
};

class FrameAnalyzerTest : public ::testing::Test {
protected:
    FrameAnalyzerTest() {
        const auto migrations = store::MigrationRunner::resolveMigrationsDir();
        if (!migrations) {
            throw std::runtime_error("the migrations are not staged beside the tests");
        }
        store::MigrationRunner::run(databasePath_.string(), *migrations);
        captureStore_ = std::make_unique<store::SQLiteFrameStore>(databasePath_);
        analyzerStore_ = std::make_unique<store::SQLiteFrameStore>(databasePath_);
        frames_ = std::make_unique<FaultyFrameStore>(*analyzerStore_);
        observations_ =
            std::make_unique<store::SQLiteObservationStore>(context_.get_executor(), databasePath_);
        entityStore_ = std::make_unique<store::SQLiteEntityStore>(context_.get_executor(), databasePath_);
        database_ = std::make_unique<Database>(databasePath_);
    }
    ~FrameAnalyzerTest() override {
        runBlocking(context_, observations_->close());
        runBlocking(context_, entityStore_->close());
        analyzerStore_->close();
        captureStore_->close();
    }

    // Frames "F1".."Fn", one second apart, oldest first.
    std::vector<std::string> insertFrames(int count) {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            store::FrameMetadata frame;
            frame.id = "F" + std::to_string(insertedFrames_ + 1);
            frame.displayId = "1";
            frame.capturedAt = "2026-12-17T10:00:00Z";
            frame.timestamp = 1'800'000'000.0 + insertedFrames_;
            frame.imagePath = "/frames/" + frame.id + ".jpg";
            frame.phash = "ff";
            frame.width = 640;
            frame.height = 360;
            captureStore_->insertFrame(frame);
            ids.push_back(frame.id);
            ++insertedFrames_;
        }
        return ids;
    }

    std::unique_ptr<FrameAnalyzer> makeAnalyzer(bool withEntities = true, std::int32_t batchSize = 5) {
        FrameAnalyzer::Collaborators collaborators{*frames_, *observations_, queue_};
        if (withEntities) {
            collaborators.entityExtractor = &extractor_;
            collaborators.entityStore = entityStore_.get();
        }
        auto analyzer = std::make_unique<FrameAnalyzer>(context_.get_executor(), collaborators, batchSize,
                                                        clock_, tracer_);
        analyzer->setOnBridgeDied([this] { ++bridgeDiedCalls_; });
        return analyzer;
    }

    bool runCycle(FrameAnalyzer& analyzer) {
        // The fake job sleeps on the task clock: step the loop, then let its time pass.
        std::optional<bool> result;
        std::exception_ptr error;
        asio::co_spawn(context_, analyzer.produceWork(), [&](std::exception_ptr e, bool value) {
            error = e;
            result = value;
        });
        context_.restart();
        while (!result) {
            context_.restart();
            if (context_.poll() == 0 && !clock_.advanceToNextDeadline()) {
                break;
            }
        }
        if (error) {
            std::rethrow_exception(error);
        }
        if (!result) {
            throw std::runtime_error("the cycle never finished");
        }
        return *result;
    }

    // "analyzed|retry_count" of a frame.
    std::string frameState(const std::string& id) {
        const auto rows = database_->rows("SELECT analyzed, retry_count FROM frames WHERE id = '" + id + "'");
        return rows.empty() ? "missing" : rows[0];
    }
    // "frame_id|vlm_description" of every observation, by frame id.
    std::vector<std::string> observationsByFrame() {
        return database_->rows("SELECT frame_id, vlm_description FROM observations ORDER BY frame_id");
    }
    std::string observationIdOf(const std::string& frameId) {
        const auto rows = database_->rows("SELECT id FROM observations WHERE frame_id = '" + frameId + "'");
        return rows.empty() ? "" : rows[0];
    }
    std::vector<std::string> attemptedObservationFrames() {
        return database_->rows(
            "SELECT o.frame_id FROM observation_entity_attempts a JOIN observations o ON o.id = "
            "a.observation_id "
            "WHERE a.status = 'completed' ORDER BY o.frame_id");
    }
    std::vector<std::string> analyzerLines() { return logs_.messagesStartingWith("[FrameAnalyzer]"); }

    orvalen::testing::TemporaryHome home_;
    std::filesystem::path databasePath_ = home_.orvalenFolder() / "orvalen.db";
    asio::io_context context_;
    ManualTaskClock clock_;
    RecordingTraceSink traceSink_;
    Tracer tracer_{true, traceSink_};
    ScopedLogCapture logs_;
    std::unique_ptr<store::SQLiteFrameStore> captureStore_;
    std::unique_ptr<store::SQLiteFrameStore> analyzerStore_;
    std::unique_ptr<FaultyFrameStore> frames_;
    std::unique_ptr<store::SQLiteObservationStore> observations_;
    std::unique_ptr<store::SQLiteEntityStore> entityStore_;
    std::unique_ptr<Database> database_;
    FakeQueue queue_{clock_};
    FakeExtractor extractor_;
    int bridgeDiedCalls_ = 0;
    int insertedFrames_ = 0;
};

TEST_F(FrameAnalyzerTest, AnalysesABatchIntoObservationsAndFilteredEntities) {
    insertFrames(3);
    queue_.replyWith({line(1, "Editing the migration SQL"), line(2, "Reading the Qt docs"),
                      line(3, "Reviewing a pull request")});
    extractor_.result = std::vector<std::vector<ExtractedEntity>>{
        {{"software_tool", "DBeaver", 0.9}, {"person", "User", 0.95}},  // "User" is a stop word
        {{"framework", "Qt", 0.8}, {"website", "doc.qt.io", 0.3}},      // 0.3 is below the floor
        {},
    };
    auto analyzer = makeAnalyzer();

    EXPECT_TRUE(runCycle(*analyzer));

    ASSERT_EQ(queue_.batches.size(), 1u);
    EXPECT_EQ(queue_.batches[0].size(), 3u);
    EXPECT_EQ(observationsByFrame(),
              (std::vector<std::string>{"F1|Editing the migration SQL", "F2|Reading the Qt docs",
                                        "F3|Reviewing a pull request"}));
    for (const char* id : {"F1", "F2", "F3"}) {
        EXPECT_EQ(frameState(id), "1|0") << id;
    }
    EXPECT_EQ(database_->rows("SELECT o.frame_id, e.entity_kind, e.entity_value FROM observation_entities e "
                              "JOIN observations o ON o.id = e.observation_id ORDER BY o.frame_id"),
              (std::vector<std::string>{"F1|software_tool|DBeaver", "F2|framework|Qt"}));
    EXPECT_EQ(attemptedObservationFrames(), (std::vector<std::string>{"F1", "F2", "F3"}));
    ASSERT_EQ(extractor_.calls.size(), 1u);
    EXPECT_EQ(extractor_.calls[0],
              (std::vector<std::string>{"Editing the migration SQL", "Reading the Qt docs",
                                        "Reviewing a pull request"}));
    EXPECT_EQ(analyzerLines(), (std::vector<std::string>{
                                   "[FrameAnalyzer] Entity extraction returned 3 batches, 4 raw entities, 2 "
                                   "after filtering",
                                   "[FrameAnalyzer] 3 frames in 1.5s → 2 entities"}));
    EXPECT_EQ(queue_.heavyWorkSignals, 1);
    EXPECT_EQ(runBlocking(context_, analyzer->currentPhase()), FrameAnalyzer::AnalysisPhase::idle);
    EXPECT_EQ(runBlocking(context_, analyzer->currentPhaseSince()), std::nullopt);

    // The same frames are never claimed again: the next cycle finds nothing.
    EXPECT_FALSE(runCycle(*analyzer));
    EXPECT_EQ(queue_.batches.size(), 1u);
}

struct MatchCase {
    const char* name;
    int claimed;
    std::vector<FrameDescription> reply;
    std::vector<std::string> observations;   // "frame|description"
    std::vector<std::string> expectedLines;  // every [FrameAnalyzer] line
};

TEST_F(FrameAnalyzerTest, MatchesReplyLinesByNumberThenByPosition) {
    const MatchCase cases[] = {
        {"a repeated number is dropped and its frame counts a failed attempt",
         3,
         {line(1, "one"), line(3, "three"), line(3, "three again")},
         {"F1|one", "F3|three"},
         {"[FrameAnalyzer] Duplicate frameIndex 2 from VLM — skipping",
          "[FrameAnalyzer] Partial parse: 2/3 matched, 1 marked for retry",
          "[FrameAnalyzer] 2 frames in 1.5s"}},
        {"lines without numbers pair by position",
         3,
         {line(std::nullopt, "a"), line(std::nullopt, "b"), line(std::nullopt, "c")},
         {"F1|a", "F2|b", "F3|c"},
         {"[FrameAnalyzer] 3 frames in 1.5s"}},
        {"out-of-range and unreadable numbers fill the free frames in order",
         3,
         {line(2, "two"), line(7, "seven"), line(std::nullopt, "x")},
         {"F1|seven", "F2|two", "F3|x"},
         {"[FrameAnalyzer] 3 frames in 1.5s"}},
        {"frame 0 is not a usable number",
         2,
         {line(0, "zero"), line(2, "two")},
         {"F1|zero", "F2|two"},
         {"[FrameAnalyzer] 2 frames in 1.5s"}},
        {"surplus lines are ignored without a message",
         2,
         {line(std::nullopt, "a"), line(std::nullopt, "b"), line(std::nullopt, "c"), line(std::nullopt, "d")},
         {"F1|a", "F2|b"},
         {"[FrameAnalyzer] 2 frames in 1.5s"}},
        {"a reply without a usable line fails every frame once",
         3,
         {},
         {},
         {"[FrameAnalyzer] Partial parse: 0/3 matched, 3 marked for retry"}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        database_->exec("DELETE FROM observations; DELETE FROM frames;");
        insertedFrames_ = 0;
        logs_.clear();
        const auto ids = insertFrames(c.claimed);
        queue_.replyWith(c.reply);
        auto analyzer = makeAnalyzer(/*withEntities=*/false);

        EXPECT_TRUE(runCycle(*analyzer));  // a reply counts as work, even one that matched nothing

        EXPECT_EQ(observationsByFrame(), c.observations);
        EXPECT_EQ(analyzerLines(), c.expectedLines);
        for (const std::string& id : ids) {
            const bool observed = !observationIdOf(id).empty();
            EXPECT_EQ(frameState(id), observed ? "1|0" : "0|1") << id;
        }
    }
}

struct JobErrorCase {
    const char* name;
    std::exception_ptr error;
    bool throwsBridgeDied;
    std::string frameState;  // of every claimed frame afterwards
    bool released;
    std::vector<std::string> expectedLines;
};

TEST_F(FrameAnalyzerTest, ActsOnEachKindOfJobFailure) {
    const JobErrorCase cases[] = {
        {"worker not ready: released without an attempt",
         std::make_exception_ptr(InferenceWorkerError::notStarted()),
         false,
         "0|0",
         true,
         {"[FrameAnalyzer] Bridge not ready yet — released 2 frames for retry"}},
        {"circuit open: released without an attempt, bridge reported dead",
         std::make_exception_ptr(InferenceWorkerError::workerDied()),
         true,
         "0|0",
         true,
         {"[FrameAnalyzer] Inference queue circuit open — released 2 frames, stopping",
          "[FrameAnalyzer] Frames will accumulate; backpressure will eventually pause capture"}},
        {"bridge died during the request: one attempt each, bridge reported dead",
         std::make_exception_ptr(InferenceWorkerError::workerDiedDuringRequest()),
         true,
         "0|1",
         false,
         {"[FrameAnalyzer] Bridge died during inference — marking 2 frames failed, stopping"}},
        // An orderly end (the recorder quits, or rebuilds its pipeline) is nobody's failed try.
        {"worker stopped by the recorder under the request: released without an attempt",
         std::make_exception_ptr(InferenceWorkerError::stopped()),
         false,
         "0|0",
         true,
         {"[FrameAnalyzer] Bridge stopped by the recorder — released 2 frames for retry"}},
        {"job cancelled before it ran: released without an attempt",
         std::make_exception_ptr(cancellationError()),
         false,
         "0|0",
         true,
         {"[FrameAnalyzer] Inference cancelled — released 2 frames for retry"}},
        {"time-out: one attempt each",
         std::make_exception_ptr(InferenceWorkerError::failed("VLM inference timed out after 180s")),
         false,
         "0|1",
         false,
         {"[FrameAnalyzer] VLM inference error: VLM inference timed out after 180s"}},
        {"an error from Python: one attempt each",
         std::make_exception_ptr(
             InferenceWorkerError::failed("VLM inference error from Python: out of memory")),
         false,
         "0|1",
         false,
         {"[FrameAnalyzer] VLM inference error: VLM inference error from Python: out of memory"}},
        {"any other error of the queue: one attempt each",
         std::make_exception_ptr(std::runtime_error("queue stopped")),
         false,
         "0|1",
         false,
         {"[FrameAnalyzer] VLM inference error: queue stopped"}},
    };
    for (const JobErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        database_->exec("DELETE FROM frames;");
        insertedFrames_ = 0;
        logs_.clear();
        frames_->released.clear();
        bridgeDiedCalls_ = 0;
        const int heavyBefore = queue_.heavyWorkSignals;
        insertFrames(2);
        queue_.failWith(c.error);
        auto analyzer = makeAnalyzer();

        if (c.throwsBridgeDied) {
            try {
                runCycle(*analyzer);
                ADD_FAILURE() << "expected InferenceWorkerError::workerDied";
            } catch (const InferenceWorkerError& error) {
                EXPECT_EQ(error.cause(), InferenceWorkerError::Cause::workerDied);
            }
            EXPECT_EQ(bridgeDiedCalls_, 1);
        } else {
            EXPECT_FALSE(runCycle(*analyzer));
            EXPECT_EQ(bridgeDiedCalls_, 0);
        }
        EXPECT_EQ(frameState("F1"), c.frameState);
        EXPECT_EQ(frameState("F2"), c.frameState);
        EXPECT_EQ(frames_->released.size(), c.released ? 1u : 0u);
        EXPECT_EQ(analyzerLines(), c.expectedLines);
        EXPECT_EQ(queue_.heavyWorkSignals, heavyBefore);
        EXPECT_TRUE(observationsByFrame().empty());
        EXPECT_EQ(runBlocking(context_, analyzer->currentPhase()), FrameAnalyzer::AnalysisPhase::idle);
    }
}

TEST_F(FrameAnalyzerTest, GivesAFrameUpAfterThreeFailedAttemptsButNotForReleases) {
    insertFrames(1);
    auto analyzer = makeAnalyzer();
    // Releases cost nothing: the same frame comes back with its count unchanged.
    for (int i = 0; i < 4; ++i) {
        queue_.failWith(InferenceWorkerError::notStarted());
        EXPECT_FALSE(runCycle(*analyzer));
        EXPECT_EQ(queue_.batches.back().at(0).retryCount, 0);
    }
    EXPECT_EQ(frameState("F1"), "0|0");
    // A bridge that dies on this frame every time gives it up after the third death.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        queue_.failWith(InferenceWorkerError::workerDiedDuringRequest());
        EXPECT_THROW(runCycle(*analyzer), InferenceWorkerError);
        EXPECT_EQ(queue_.batches.back().at(0).retryCount, attempt - 1);
    }
    EXPECT_EQ(frameState("F1"), "2|3");
    const std::size_t jobs = queue_.batches.size();
    EXPECT_FALSE(runCycle(*analyzer));  // nothing left to claim
    EXPECT_EQ(queue_.batches.size(), jobs);
}

TEST_F(FrameAnalyzerTest, HandlesStoreAndExtractorFaultsAsTheFaultTableSays) {
    auto analyzer = makeAnalyzer();

    // The claim fails: nothing is touched.
    insertFrames(2);
    frames_->failClaim = true;
    EXPECT_FALSE(runCycle(*analyzer));
    EXPECT_EQ(analyzerLines(), std::vector<std::string>{
                                   "[FrameAnalyzer] Failed to claim frames: Query failed: disk I/O error"});
    EXPECT_TRUE(queue_.batches.empty());
    frames_->failClaim = false;

    // The observation write fails: one transaction, so no row, and every claimed frame (the
    // unmatched one too) counts a failed attempt, without a line per frame.
    logs_.clear();
    database_->failInserts("observations", "NEW.vlm_description = 'boom'", "disk full");
    queue_.replyWith({line(1, "fine"), line(std::nullopt, "boom")});
    EXPECT_FALSE(runCycle(*analyzer));
    EXPECT_TRUE(observationsByFrame().empty());
    EXPECT_EQ(frameState("F1"), "0|1");
    EXPECT_EQ(frameState("F2"), "0|1");
    EXPECT_EQ(analyzerLines(),
              std::vector<std::string>{"[FrameAnalyzer] DB write error: ObservationStore insert "
                                       "failed: disk full"});
    database_->exec("DROP TRIGGER fail_observations");

    // The extractor throws: observations and marks stand, no attempt is recorded.
    logs_.clear();
    extractor_.error = std::make_exception_ptr(std::runtime_error("model not loaded"));
    queue_.replyWith({line(1, "one"), line(2, "two")});
    EXPECT_TRUE(runCycle(*analyzer));
    EXPECT_EQ(observationsByFrame().size(), 2u);
    EXPECT_EQ(frameState("F1"), "1|1");
    EXPECT_TRUE(attemptedObservationFrames().empty());
    EXPECT_EQ(analyzerLines(), (std::vector<std::string>{
                                   "[FrameAnalyzer] Entity extraction error (non-fatal): model not loaded",
                                   "[FrameAnalyzer] 2 frames in 1.5s"}));
    extractor_.error = nullptr;

    // The extractor answers for the wrong number of texts: nothing saved, nothing marked.
    logs_.clear();
    insertFrames(2);  // F3, F4
    extractor_.result = std::vector<std::vector<ExtractedEntity>>{{{"framework", "Qt", 0.9}}};
    queue_.replyWith({line(1, "three"), line(2, "four")});
    EXPECT_TRUE(runCycle(*analyzer));
    EXPECT_EQ(frameState("F3"), "1|0");
    EXPECT_TRUE(attemptedObservationFrames().empty());
    EXPECT_TRUE(database_->rows("SELECT * FROM observation_entities").empty());
    EXPECT_EQ(analyzerLines(),
              (std::vector<std::string>{"[FrameAnalyzer] Entity extraction returned 1 batches for 2 "
                                        "observations — skipping entity save",
                                        "[FrameAnalyzer] 2 frames in 1.5s"}));

    // Saving one observation's entities fails: only that one stays unattempted.
    logs_.clear();
    insertFrames(2);  // F5, F6
    database_->failInserts("observation_entities", "NEW.entity_value = 'Boom'", "constraint failed");
    extractor_.result =
        std::vector<std::vector<ExtractedEntity>>{{{"framework", "Boom", 0.9}}, {{"framework", "Qt", 0.9}}};
    queue_.replyWith({line(1, "five"), line(2, "six")});
    EXPECT_TRUE(runCycle(*analyzer));
    EXPECT_EQ(attemptedObservationFrames(), std::vector<std::string>{"F6"});
    EXPECT_EQ(
        analyzerLines(),
        (std::vector<std::string>{"[FrameAnalyzer] Failed to save entities for obs " + observationIdOf("F5") +
                                      ": EntityStore insert failed: constraint failed",
                                  "[FrameAnalyzer] Entity extraction returned 2 batches, 2 raw entities, 1 "
                                  "after filtering",
                                  "[FrameAnalyzer] 2 frames in 1.5s → 1 entities"}));
    database_->exec("DROP TRIGGER fail_observation_entities");

    // Recording the attempts fails: the entities stay saved.
    logs_.clear();
    insertFrames(1);  // F7
    database_->failInserts("observation_entity_attempts", "1", "readonly");
    extractor_.result = std::vector<std::vector<ExtractedEntity>>{{{"framework", "Asio", 0.9}}};
    queue_.replyWith({line(1, "seven")});
    EXPECT_TRUE(runCycle(*analyzer));
    EXPECT_EQ(database_->rows("SELECT COUNT(*) FROM observation_entities WHERE entity_value = 'Asio'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(analyzerLines(),
              (std::vector<std::string>{"[FrameAnalyzer] Failed to mark entity extraction attempted: "
                                        "ObservationStore insert failed: readonly",
                                        "[FrameAnalyzer] 1 frames in 1.5s → 1 entities"}));
    database_->exec("DROP TRIGGER fail_observation_entity_attempts");
    extractor_.result.reset();

    // Marking one unmatched frame failed fails: logged, the others are still marked.
    logs_.clear();
    insertFrames(3);  // F8, F9, F10
    frames_->failMarkFailed = {"F9"};
    queue_.replyWith({line(1, "eight")});
    EXPECT_TRUE(runCycle(*analyzer));
    EXPECT_EQ(frameState("F9"), "0|0");
    EXPECT_EQ(frameState("F10"), "0|1");
    EXPECT_EQ(analyzerLines(),
              (std::vector<std::string>{
                  "[FrameAnalyzer] Partial parse: 1/3 matched, 2 marked for retry",
                  "[FrameAnalyzer] Failed to mark frame F9 as failed: Query failed: database is locked",
                  "[FrameAnalyzer] 1 frames in 1.5s"}));
}

TEST_F(FrameAnalyzerTest, NeverSavesASecondObservationWhenMarkingAnalysedFails) {
    insertFrames(2);
    auto analyzer = makeAnalyzer(/*withEntities=*/false);

    // One failure: the retry marks them.
    frames_->failMarkAnalyzed = 1;
    queue_.replyWith({line(1, "one"), line(2, "two")});
    EXPECT_TRUE(runCycle(*analyzer));
    EXPECT_EQ(frameState("F1"), "1|0");
    EXPECT_TRUE(logs_.messagesStartingWith("[FrameAnalyzer] Failed to mark frames analyzed").empty());

    // Two failures: the frames stay waiting with their observations saved.
    insertFrames(2);  // F3, F4
    frames_->failMarkAnalyzed = 2;
    queue_.replyWith({line(1, "three"), line(2, "four")});
    EXPECT_TRUE(runCycle(*analyzer));
    EXPECT_EQ(frameState("F3"), "0|0");
    EXPECT_EQ(
        logs_.messagesStartingWith("[FrameAnalyzer] Failed to mark frames analyzed"),
        std::vector<std::string>{"[FrameAnalyzer] Failed to mark frames analyzed: Query failed: database is "
                                 "locked"});

    // The next claim finds them observed: marked analysed, not sent to the model again.
    insertFrames(1);  // F5
    logs_.clear();
    queue_.replyWith({line(1, "five")});
    EXPECT_TRUE(runCycle(*analyzer));
    ASSERT_EQ(queue_.batches.size(), 3u);
    ASSERT_EQ(queue_.batches[2].size(), 1u);
    EXPECT_EQ(queue_.batches[2][0].id, "F5");
    EXPECT_EQ(frameState("F3"), "1|0");
    EXPECT_EQ(frameState("F4"), "1|0");
    EXPECT_EQ(
        database_->rows("SELECT frame_id, COUNT(*) FROM observations GROUP BY frame_id ORDER BY frame_id"),
        (std::vector<std::string>{"F1|1", "F2|1", "F3|1", "F4|1", "F5|1"}));
    EXPECT_EQ(analyzerLines(),
              (std::vector<std::string>{
                  "[FrameAnalyzer] 2 claimed frames already have observations — marking them analyzed",
                  "[FrameAnalyzer] 1 frames in 1.5s"}));

    // A batch made only of such frames sends nothing and still reports progress.
    database_->exec("UPDATE frames SET analyzed = 0 WHERE id = 'F5'");
    EXPECT_TRUE(runCycle(*analyzer));
    EXPECT_EQ(queue_.batches.size(), 3u);
    EXPECT_EQ(frameState("F5"), "1|0");
    EXPECT_EQ(queue_.heavyWorkSignals, 3);
}

TEST_F(FrameAnalyzerTest, ReportsEntityCountsOnlyWhenTheyTellSomething) {
    struct EntityCase {
        const char* name;
        bool withEntities;
        std::optional<std::vector<std::vector<ExtractedEntity>>> found;
        std::vector<std::string> expectedLines;
        std::vector<std::string> attempted;
    };
    const EntityCase cases[] = {
        {"no extractor: no entity step", false, std::nullopt, {"[FrameAnalyzer] 2 frames in 1.5s"}, {}},
        {"nothing found: every observation attempted, no counts",
         true,
         std::nullopt,
         {"[FrameAnalyzer] 2 frames in 1.5s"},
         {"F1", "F2"}},
        {"the filter keeps everything: no raw count line",
         true,
         std::vector<std::vector<ExtractedEntity>>{{{"framework", "Qt", 0.9}}, {{"company", "Acme", 0.7}}},
         {"[FrameAnalyzer] 2 frames in 1.5s → 2 entities"},
         {"F1", "F2"}},
        {"the filter keeps nothing: the empty list is saved and the observation attempted",
         true,
         std::vector<std::vector<ExtractedEntity>>{{{"person", "user", 0.9}}, {}},
         {"[FrameAnalyzer] Entity extraction returned 2 batches, 1 raw entities, 0 after filtering",
          "[FrameAnalyzer] 2 frames in 1.5s"},
         {"F1", "F2"}},
    };
    for (const EntityCase& c : cases) {
        SCOPED_TRACE(c.name);
        database_->exec(
            "DELETE FROM observation_entity_attempts; DELETE FROM observations; DELETE FROM frames;");
        insertedFrames_ = 0;
        logs_.clear();
        extractor_.calls.clear();
        extractor_.result = c.found;
        const std::size_t traceStart = traceSink_.lines().size();
        insertFrames(2);
        queue_.replyWith({line(1, "one"), line(2, "two")});
        auto analyzer = makeAnalyzer(c.withEntities);

        EXPECT_TRUE(runCycle(*analyzer));

        EXPECT_EQ(analyzerLines(), c.expectedLines);
        EXPECT_EQ(attemptedObservationFrames(), c.attempted);
        EXPECT_EQ(extractor_.calls.size(), c.withEntities ? 1u : 0u);
        // The timed sections, in order; "Save Observations" spans the entity step.
        std::vector<std::string> sections;
        const auto lines = traceSink_.lines();
        for (std::size_t i = traceStart; i < lines.size(); ++i) {
            sections.push_back(lines[i].substr(0, lines[i].find(" after ")));
        }
        std::vector<std::string> expectedSections{
            "[trace] Claim Frames began",      "[trace] Claim Frames ended",
            "[trace] VLM Inference began",     "[trace] VLM Inference ended",
            "[trace] Save Observations began", "[trace] Save Observations ended"};
        if (c.withEntities) {
            expectedSections.insert(expectedSections.begin() + 5,
                                    {"[trace] GLiNER Extract began", "[trace] GLiNER Extract ended"});
        }
        EXPECT_EQ(sections, expectedSections);
    }
}

TEST_F(FrameAnalyzerTest, ShowsThePhaseOfTheStepInProgress) {
    insertFrames(1);
    queue_.jobDuration = 30s;
    queue_.replyWith({line(1, "one")});
    auto analyzer = makeAnalyzer(/*withEntities=*/false);
    bool finished = false;
    asio::co_spawn(context_, analyzer->produceWork(), [&](std::exception_ptr error, bool) {
        EXPECT_FALSE(error);
        finished = true;
    });
    context_.poll();
    ASSERT_FALSE(finished);
    // The job awaits the model: other calls of the analyzer answer meanwhile.
    const Clock::TimePoint jobStart = clock_.now();
    EXPECT_EQ(runBlocking(context_, analyzer->currentPhase()), FrameAnalyzer::AnalysisPhase::inferring);
    EXPECT_EQ(runBlocking(context_, analyzer->currentPhaseSince()), jobStart);
    runBlocking(context_, analyzer->wakeHint());
    clock_.advance(30s);
    context_.restart();
    context_.poll();
    EXPECT_TRUE(finished);
    EXPECT_EQ(analyzerLines(), std::vector<std::string>{"[FrameAnalyzer] 1 frames in 30.0s"});
    EXPECT_EQ(runBlocking(context_, analyzer->currentPhase()), FrameAnalyzer::AnalysisPhase::idle);
}

TEST(FrameAnalyzerPhase, RawValuesRoundTripAndNothingElseParses) {
    using Phase = FrameAnalyzer::AnalysisPhase;
    const std::pair<Phase, const char*> phases[] = {{Phase::idle, "idle"},
                                                    {Phase::claiming, "claiming"},
                                                    {Phase::inferring, "vlm_inference"},
                                                    {Phase::saving, "saving_observations"},
                                                    {Phase::extractingEntities, "entity_extraction"}};
    for (const auto& [phase, text] : phases) {
        EXPECT_EQ(FrameAnalyzer::rawValue(phase), text);
        EXPECT_EQ(FrameAnalyzer::phaseFromRawValue(text), phase);
    }
    for (const char* text : {"", "Idle", "inferring", "saving", "idle "}) {
        EXPECT_EQ(FrameAnalyzer::phaseFromRawValue(text), std::nullopt) << text;
    }
}

TEST(FrameAnalyzerSettings, BatchSizeComesFromTheEnvironmentWithASaneFloor) {
    struct Case {
        std::optional<std::string> value;
        std::int32_t expected;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {std::nullopt, 5, std::nullopt},
        {"8", 8, std::nullopt},
        {"+7", 7, std::nullopt},
        {"eight", 5, std::nullopt},
        {"", 5, std::nullopt},
        {" 8", 5, std::nullopt},
        {"1", 1, std::nullopt},
        {"0", 5, "[Settings] ORVALEN_ANALYZE_BATCH_SIZE=0 is outside 1...1000 — using the default 5"},
        {"-3", 5, "[Settings] ORVALEN_ANALYZE_BATCH_SIZE=-3 is outside 1...1000 — using the default 5"},
        {"1000", 1000, std::nullopt},
        {"99999999999", 5,
         "[Settings] ORVALEN_ANALYZE_BATCH_SIZE=99999999999 is outside 1...1000 — using the default 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedLogCapture logs;
        const orvalen::testing::ScopedEnvironmentVariable setting("ORVALEN_ANALYZE_BATCH_SIZE", c.value);
        EXPECT_EQ(FrameAnalyzer::batchSizeSetting(processEnvironment()), c.expected);
        EXPECT_EQ(logs.messages(), c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
}

TEST_F(FrameAnalyzerTest, ClaimsUpToTheBatchSizeOldestFirst) {
    insertFrames(7);
    queue_.replyWith({});
    auto analyzer = makeAnalyzer(/*withEntities=*/false, /*batchSize=*/3);
    EXPECT_TRUE(runCycle(*analyzer));
    ASSERT_EQ(queue_.batches.size(), 1u);
    std::vector<std::string> sent;
    for (const DbFrame& frame : queue_.batches[0]) {
        sent.push_back(frame.id);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"F1", "F2", "F3"}));
}

}  // namespace
}  // namespace orvalen::analysis

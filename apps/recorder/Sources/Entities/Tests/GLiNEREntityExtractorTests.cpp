// GLiNEREntityExtractorTests.cpp: the recorder's entity extractor on a real model folder: a tiny
// checkpoint written by the float64 reference (real file layout and tensor names; its count head
// always sees entities and its span scores lie far from the threshold), whose entities must match
// what the reference finds. Also: the result reading item by item, the one load per extractor (a
// broken model is read once and disables extraction until a new extractor), a repository id fetched
// from a model hub on the loopback, calls from many threads, and a long call that lets a call arriving
// during one of its texts go before its next text.
#include <Entities/GLiNEREntityExtractor.h>

#include <Foundation/Actor.h>
#include <Foundation/SchedulingGroups.h>

#include <Kernels/ThreadCount.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/Gliner2Reference.h>
#include <Gliner2TestSupport/ReferenceEntities.h>
#include <Gliner2TestSupport/ScriptedHub.h>
#include <OrvalenTestSupport/LoopbackHttpServer.h>
#include <OrvalenTestSupport/ManualClock.h>
#include <OrvalenTestSupport/ObservedScheduling.h>
#include <OrvalenTestSupport/RunBlocking.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace orvalen::entities {
namespace {

namespace fs = std::filesystem;
using gliner2::ResultValue;
using orvalen::testing::runBlocking;
using orvalen::testing::ScopedLogCapture;
using Lists = std::vector<std::vector<ExtractedEntity>>;

// Confidences of the model (float32) against the reference's float64 ones.
constexpr double kConfidenceTolerance = 1e-4;

// Words of the tiny vocabulary, so the texts read as whole pieces; one is a single word.
const std::vector<std::string> kTexts = {
    "the user is editing python code in the terminal with github and slack",
    "debugging a rust api test error in the browser",
    "slack",
};

ResultValue item(std::map<std::string, ResultValue> fields) {
    return ResultValue(ResultValue::Mapping(std::move(fields)));
}

ResultValue::Mapping entitiesResult(std::map<std::string, ResultValue::List> byLabel) {
    ResultValue::Mapping labels;
    for (auto& [label, items] : byLabel) {
        labels.emplace(label, ResultValue(std::move(items)));
    }
    return {{"entities", ResultValue(std::move(labels))}};
}

std::string rendered(const std::vector<ExtractedEntity>& entities) {
    std::string text;
    for (const ExtractedEntity& entity : entities) {
        text += entity.kind + "=" + entity.value + "@" + std::to_string(entity.confidence) + ";";
    }
    return text;
}

struct ParseCase {
    const char* name;
    ResultValue::Mapping result;
    std::string expected;  // rendered()
};

TEST(GLiNEREntityExtractorParse, ReadsEachItemOnItsOwnAndSkipsWhatIsNotAnEntity) {
    const auto text = [](const char* value) { return ResultValue(value); };
    const auto number = [](float value) { return ResultValue(value); };
    const ParseCase cases[] = {
        {"a label with spaces becomes a kind with underscores; one without keeps its form",
         entitiesResult(
             {{"programming language", {item({{"text", text("Rust")}, {"confidence", number(0.75f)}})}},
              {"app", {item({{"text", text("Slack")}, {"confidence", number(0.5f)}})}}}),
         "app=Slack@0.500000;programming_language=Rust@0.750000;"},
        {"a confidence given as text counts when the whole text is the number",
         entitiesResult({{"person", {item({{"text", text("Ana")}, {"confidence", text("0.87")}})}}}),
         "person=Ana@0.870000;"},
        {"a blank before or after the number, or a word, skips the item",
         entitiesResult({{"person",
                          {item({{"text", text("A")}, {"confidence", text(" 0.87")}}),
                           item({{"text", text("B")}, {"confidence", text("0.87 ")}}),
                           item({{"text", text("C")}, {"confidence", text("high")}}),
                           item({{"text", text("D")}, {"confidence", text("")}})}}}),
         ""},
        {"an integer confidence skips the item",
         entitiesResult(
             {{"person", {item({{"text", text("Ana")}, {"confidence", ResultValue(std::int64_t{1})}})}}}),
         ""},
        {"an item without a confidence, or without a text, is skipped",
         entitiesResult({{"event",
                          {item({{"text", text("standup")}}), item({{"confidence", number(0.9f)}}),
                           item({{"text", number(3.0f)}, {"confidence", number(0.9f)}}),
                           item({{"text", text("retro")}, {"confidence", number(0.9f)}})}}}),
         "event=retro@0.900000;"},
        {"an empty text is skipped; a single blank is an entity, not trimmed",
         entitiesResult({{"location",
                          {item({{"text", text("")}, {"confidence", number(0.9f)}}),
                           item({{"text", text(" ")}, {"confidence", number(0.9f)}})}}}),
         "location= @0.900000;"},
        {"duplicates stay, and no range check is made",
         entitiesResult({{"company",
                          {item({{"text", text("Acme")}, {"confidence", number(0.6f)}}),
                           item({{"text", text("Acme")}, {"confidence", number(1.5f)}})}}}),
         "company=Acme@0.600000;company=Acme@1.500000;"},
        {"no \"entities\" key gives nothing", {{"relations", ResultValue(ResultValue::List{})}}, ""},
        {"\"entities\" that is not a mapping gives nothing", {{"entities", text("Slack")}}, ""},
        {"a label whose value is not a list of mappings gives nothing at all",
         {{"entities", ResultValue(ResultValue::Mapping{
                           {"app", ResultValue(ResultValue::List{
                                       item({{"text", text("Slack")}, {"confidence", number(0.9f)}})})},
                           {"person", ResultValue(ResultValue::List{text("Ana")})}})}},
         ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rendered(GLiNEREntityExtractor::parseResult(c.result)), c.expected);
    }
}

TEST(GLiNEREntityExtractorParse, AsksForTheTenLabelsInOrder) {
    EXPECT_EQ(GLiNEREntityExtractor::defaultLabels(),
              (std::vector<std::string>{"software tool", "app", "company", "website", "programming language",
                                        "framework", "platform", "person", "location", "event"}));
}

class GLiNEREntityExtractorModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new orvalen::testing::TemporaryHome();
        orvalen::testing::runGliner2Reference({"checkpoint", modelFolder().string(), "--for-extraction"});
        expected_ = new std::vector<orvalen::testing::ReferenceEntityExtraction>(
            orvalen::testing::referenceEntityExtractions(
                modelFolder(), kTexts, GLiNEREntityExtractor::defaultLabels(), 0.5, home_->path()));
    }
    static void TearDownTestSuite() {
        delete expected_;
        delete home_;
    }
    static fs::path modelFolder() { return home_->path() / "tiny-gliner2"; }
    static gliner2::hub::ModelHubOptions unusedHub() { return {"http://127.0.0.1:9", home_->path() / "hub"}; }

    // The span head reports the tensors it loads on standard output; keep the test output readable.
    Lists extract(GLiNEREntityExtractor& extractor, std::vector<std::string> texts) {
        const orvalen::testing::CapturedStandardOutput quiet;
        return runBlocking(context_, extractor.extract(std::move(texts)));
    }
    std::string failureOf(GLiNEREntityExtractor& extractor) {
        try {
            extract(extractor, kTexts);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }

    // Every text's entities as the reference found them, kinds and values exactly, in order.
    static void expectReferenceEntities(const Lists& actual) {
        ASSERT_EQ(actual.size(), expected_->size());
        for (std::size_t index = 0; index < actual.size(); ++index) {
            SCOPED_TRACE(kTexts[index]);
            const auto& expected = (*expected_)[index];
            ASSERT_GE(expected.closestDecision, 1e-3) << "too close to call in float32";
            ASSERT_EQ(actual[index].size(), expected.entities.size()) << rendered(actual[index]);
            for (std::size_t k = 0; k < expected.entities.size(); ++k) {
                std::string kind = expected.entities[k].label;
                std::replace(kind.begin(), kind.end(), ' ', '_');
                EXPECT_EQ(actual[index][k].kind, kind);
                EXPECT_EQ(actual[index][k].value, expected.entities[k].text);
                EXPECT_NEAR(actual[index][k].confidence, expected.entities[k].confidence,
                            kConfidenceTolerance);
            }
        }
    }

    static orvalen::testing::TemporaryHome* home_;
    static std::vector<orvalen::testing::ReferenceEntityExtraction>* expected_;
    asio::io_context context_;
    ScopedLogCapture logs_;
};

orvalen::testing::TemporaryHome* GLiNEREntityExtractorModel::home_ = nullptr;
std::vector<orvalen::testing::ReferenceEntityExtraction>* GLiNEREntityExtractorModel::expected_ = nullptr;

TEST_F(GLiNEREntityExtractorModel, FindsWhatTheReferenceFindsOneListPerText) {
    std::size_t found = 0;
    for (const auto& extraction : *expected_) {
        found += extraction.entities.size();
    }
    ASSERT_GT(found, 0u) << "the checkpoint must find entities for this test to mean anything";

    GLiNEREntityExtractor extractor(modelFolder().string(), 0.5f, unusedHub());
    expectReferenceEntities(extract(extractor, kTexts));
    EXPECT_TRUE(runBlocking(context_, extractor.isReady()));

    // A second call uses the loaded model: one load for the extractor's life.
    expectReferenceEntities(extract(extractor, kTexts));
    EXPECT_EQ(logs_.messagesStartingWith("[GLiNER] "),
              (std::vector<std::string>{"[GLiNER] Loading local model from " + modelFolder().string() + "...",
                                        "[GLiNER] Model loaded successfully"}));
}

TEST_F(GLiNEREntityExtractorModel, NoTextsStillLoadsTheModelThenAnswersAtOnce) {
    GLiNEREntityExtractor extractor(modelFolder().string(), 0.5f, unusedHub());
    EXPECT_FALSE(runBlocking(context_, extractor.isReady()));
    EXPECT_TRUE(logs_.messages().empty()) << "creating an extractor reads nothing";

    EXPECT_TRUE(extract(extractor, {}).empty());
    EXPECT_TRUE(runBlocking(context_, extractor.isReady()));
    EXPECT_TRUE(extract(extractor, {}).empty());
    EXPECT_EQ(logs_.messagesStartingWith("[GLiNER] Model loaded successfully").size(), 1u);
}

TEST_F(GLiNEREntityExtractorModel, ComputesAsBackgroundWorkWhenToldAndLeavesTheRestOfTheProcessAlone) {
    // The compute threads exist already, made by this thread, as an earlier user's would be.
    gliner2::kernels::setThreadCount(gliner2::kernels::threadCount());
    const pid_t process = ::getpid();
    std::map<pid_t, orvalen::testing::ObservedScheduling> before;
    for (const auto& thread : orvalen::testing::observedThreads(process)) {
        before.emplace(thread.tid, orvalen::testing::observedScheduling(process, thread.tid));
    }
    // The recorder's group as autogroups make it: its threads cannot leave it, so the extractor says
    // once what its computing may take from other sessions.
    const SchedulingGroup recorders{SchedulingGroupKind::autogroup, "/autogroup-12", std::nullopt};
    const auto autogroupBefore = autogroupOf(process);
    orvalen::testing::ScopedLogCapture logs;
    GLiNEREntityExtractor extractor(modelFolder().string(), 0.5f, unusedHub(), systemClock(),
                                    Tracer::fromEnvironment(), backgroundWorkScheduling(), recorders);
    expectReferenceEntities(extract(extractor, kTexts));
    expectReferenceEntities(extract(extractor, kTexts));
    EXPECT_EQ(
        logs.messagesStartingWith(
                "[GLiNER] The entity model computes in the recorder's scheduling group, the autogroup "
                "/autogroup-12 of its session, which no thread of the recorder can leave: it yields to the "
                "recorder and to the programs of its session, and beside a busy program of another session "
                "it may take up to half of each of the " +
                std::to_string(gliner2::kernels::threadCount()) +
                " processors it computes on while it extracts entities")
            .size(),
        1u);
    // The process keeps its session's group: nothing of the recorder's moved with the model's threads.
    EXPECT_EQ(autogroupOf(process), autogroupBefore);

    int extractorThreads = 0;
    int computeThreads = 0;
    for (const auto& thread : orvalen::testing::observedThreads(process)) {
        SCOPED_TRACE(thread.name + " " + std::to_string(thread.tid));
        const auto seen = orvalen::testing::observedScheduling(process, thread.tid);
        const auto earlier = before.find(thread.tid);
        if (earlier == before.end() || thread.name == "gliner2-compute") {
            // Made for the extraction, by the extractor's thread: the compute threads, the extractor's
            // own, and mlx's when this is the process's first use of mlx (they take the extractor
            // thread's name, and its scheduling).
            extractorThreads += thread.name == "orvalen-entity" ? 1 : 0;
            computeThreads += thread.name == "gliner2-compute" ? 1 : 0;
            EXPECT_EQ(seen.policy, SCHED_IDLE);
            EXPECT_EQ(seen.niceness, 19);
            EXPECT_EQ(seen.io, orvalen::testing::ObservedIoClass::idle);
        } else {
            EXPECT_EQ(seen.policy, earlier->second.policy);
            EXPECT_EQ(seen.niceness, earlier->second.niceness);
            EXPECT_EQ(seen.io, earlier->second.io);
        }
    }
    EXPECT_GE(extractorThreads, 1);
    EXPECT_EQ(computeThreads, gliner2::kernels::threadCount() - 1);
}

TEST_F(GLiNEREntityExtractorModel, SaysNothingOfOtherGroupsWhereThereAreNoneOrItKeepsTheRecordersPriority) {
    const SchedulingGroup recorders{SchedulingGroupKind::cgroup,
                                    "/user.slice/user-1000.slice/session-2.scope", std::nullopt};
    const struct {
        const char* name;
        std::optional<LoweredScheduling> scheduling;
        SchedulingGroup group;
    } cases[] = {
        {"no groups: the idle class keeps it behind every program", backgroundWorkScheduling(),
         SchedulingGroup{}},
        {"the recorder's priority, as the setting asks", std::nullopt, recorders},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvalen::testing::ScopedLogCapture logs;
        GLiNEREntityExtractor extractor(modelFolder().string(), 0.5f, unusedHub(), systemClock(),
                                        Tracer::fromEnvironment(), c.scheduling, c.group);
        expectReferenceEntities(extract(extractor, kTexts));
        EXPECT_TRUE(logs.messagesStartingWith("[GLiNER] The entity model computes in").empty());
    }
}

// Records, when the extractor logs its loading line (inside the call, on its thread), what the
// monitor would read then.
class ActivityAtLoading final : public LogObserver {
public:
    explicit ActivityAtLoading(const GLiNEREntityExtractor& extractor) : extractor_(extractor) {
        addLogObserver(*this);
    }
    ~ActivityAtLoading() override { removeLogObserver(*this); }
    void observe(std::string_view message) override {
        if (message.starts_with("[GLiNER] Loading")) {
            const std::lock_guard lock(mutex_);
            active = extractor_.isActive();
            since = extractor_.activeSince();
        }
    }
    std::mutex mutex_;
    bool active = false;
    std::optional<Clock::TimePoint> since;

private:
    const GLiNEREntityExtractor& extractor_;
};

TEST_F(GLiNEREntityExtractorModel, IsActiveForTheWholeCallLoadingIncludedAndOnlyThen) {
    orvalen::testing::ManualClock clock;
    GLiNEREntityExtractor extractor(modelFolder().string(), 0.5f, unusedHub(), clock);
    EXPECT_FALSE(extractor.isActive());
    EXPECT_FALSE(extractor.activeSince().has_value());

    ActivityAtLoading observed(extractor);
    const Clock::TimePoint callStart = clock.now();
    extract(extractor, {kTexts[0]});
    {
        const std::lock_guard lock(observed.mutex_);
        EXPECT_TRUE(observed.active);
        EXPECT_EQ(observed.since, callStart);
    }
    EXPECT_FALSE(extractor.isActive());
    EXPECT_FALSE(extractor.activeSince().has_value());
}

TEST_F(GLiNEREntityExtractorModel, ABrokenModelIsReadOnceAndDisablesExtractionUntilANewExtractor) {
    const fs::path broken = home_->path() / "broken-gliner2";
    fs::create_directories(broken);
    fs::copy(modelFolder(), broken, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::resize_file(broken / "model.safetensors", fs::file_size(broken / "model.safetensors") / 2);

    GLiNEREntityExtractor extractor(broken.string(), 0.5f, unusedHub());
    const std::string firstError = failureOf(extractor);
    ASSERT_NE(firstError, "no failure");
    EXPECT_FALSE(extractor.isActive());
    EXPECT_FALSE(extractor.activeSince().has_value());

    // Without the folder, a second load would fail differently ("File not found: ..."), or take the
    // hub's road: the same error again shows the disk was left alone.
    fs::remove_all(broken);
    EXPECT_EQ(failureOf(extractor), firstError);
    EXPECT_EQ(failureOf(extractor), firstError);
    EXPECT_FALSE(runBlocking(context_, extractor.isReady()));
    EXPECT_EQ(logs_.messagesStartingWith("[GLiNER] "),
              (std::vector<std::string>{"[GLiNER] Loading local model from " + broken.string() + "...",
                                        "[GLiNER] Model load failed: " + firstError +
                                            " — entity extraction disabled until the pipeline restarts"}));

    // A new extractor (the next pipeline build) loads again, and the repaired model works.
    fs::copy(modelFolder(), broken, fs::copy_options::recursive);
    GLiNEREntityExtractor rebuilt(broken.string(), 0.5f, unusedHub());
    expectReferenceEntities(extract(rebuilt, kTexts));
}

TEST_F(GLiNEREntityExtractorModel, APathThatNamesNothingIsARepositoryIdAndNeedsAHub) {
    const std::string missing = (home_->path() / "no-such-model").string();
    GLiNEREntityExtractor extractor(missing);
    const std::string expected = "No model folder at " + missing + " and no model hub to fetch it from";
    EXPECT_EQ(failureOf(extractor), expected);
    EXPECT_EQ(logs_.messagesStartingWith("[GLiNER] "),
              (std::vector<std::string>{"[GLiNER] Loading remote model " + missing + "...",
                                        "[GLiNER] Model load failed: " + expected +
                                            " — entity extraction disabled until the pipeline restarts"}));
}

TEST_F(GLiNEREntityExtractorModel, ARepositoryIdIsFetchedFromTheHubWithProgressInQuarters) {
    orvalen::testing::LoopbackHttpServer hub;
    gliner2::testing::serveFolder(hub, "owner/tiny", modelFolder());
    GLiNEREntityExtractor extractor("owner/tiny", 0.5f, {hub.baseUrl(), home_->path() / "hub-cache"});

    expectReferenceEntities(extract(extractor, kTexts));

    const std::vector<std::string> lines = logs_.messagesStartingWith("[GLiNER] ");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "[GLiNER] Loading remote model owner/tiny...");
    EXPECT_EQ(lines.back(), "[GLiNER] Model loaded successfully");
    const std::vector<std::string> progress = logs_.messagesStartingWith("[GLiNER] Download progress: ");
    EXPECT_EQ(progress.size(), lines.size() - 2);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), "[GLiNER] Download progress: 0%");
    EXPECT_EQ(progress.back(), "[GLiNER] Download progress: 100%");
    for (const std::string& line : progress) {
        const int percent = std::stoi(line.substr(std::string("[GLiNER] Download progress: ").size()));
        EXPECT_EQ(percent % 25, 0) << line;
    }
}

TEST_F(GLiNEREntityExtractorModel, CallsFromManyThreadsEachGetTheirOwnTextsResults) {
    // The callers' runtime outlives the extractor: an extractor thread that has just handed a result
    // back may still be waking the runtime's scheduler when the test has its last result, so the
    // extractor's threads are joined before the runtime goes (ThreadSanitizer saw the runtime
    // destroyed under that wake, once in five runs).
    Runtime runtime(4);
    GLiNEREntityExtractor extractor(modelFolder().string(), 0.5f, unusedHub());
    const orvalen::testing::CapturedStandardOutput quiet;
    std::vector<std::future<Lists>> calls;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t index = 0; index < kTexts.size(); ++index) {
            std::promise<Lists> result;
            calls.push_back(result.get_future());
            asio::co_spawn(runtime.executor(), extractor.extract({kTexts[index]}),
                           [result = std::move(result)](std::exception_ptr error, Lists lists) mutable {
                               if (error) {
                                   result.set_exception(error);
                               } else {
                                   result.set_value(std::move(lists));
                               }
                           });
        }
    }
    for (std::size_t call = 0; call < calls.size(); ++call) {
        const std::size_t index = call % kTexts.size();
        const Lists lists = calls[call].get();
        ASSERT_EQ(lists.size(), 1u);
        ASSERT_EQ(lists[0].size(), (*expected_)[index].entities.size()) << kTexts[index];
        for (std::size_t k = 0; k < lists[0].size(); ++k) {
            EXPECT_EQ(lists[0][k].value, (*expected_)[index].entities[k].text);
        }
    }
    EXPECT_EQ(logs_.messagesStartingWith("[GLiNER] Model loaded successfully").size(), 1u);
}

// Holds the extractor's thread at the first text it begins until released, and notes what the
// monitor reads at the beginning of every text.
class TextGate final : public TraceSink {
public:
    void write(std::string_view line) override {
        if (line.find("GLiNER Extract began") == std::string_view::npos) {
            return;
        }
        std::unique_lock lock(mutex_);
        sinceAtBegin_.push_back(extractor_ != nullptr ? extractor_->activeSince() : std::nullopt);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void watch(const GLiNEREntityExtractor& extractor) { extractor_ = &extractor; }
    void awaitFirstText() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !sinceAtBegin_.empty(); });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::optional<Clock::TimePoint>> sinceAtBegin() const {
        const std::lock_guard lock(mutex_);
        return sinceAtBegin_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;                                      // guarded by mutex_
    std::vector<std::optional<Clock::TimePoint>> sinceAtBegin_;  // guarded by mutex_; one per text begun
    const GLiNEREntityExtractor* extractor_ = nullptr;           // set before any call
};

TEST_F(GLiNEREntityExtractorModel, ACallArrivingDuringALongCallGoesBeforeItsNextText) {
    orvalen::testing::ManualClock clock;
    TextGate gate;
    Tracer tracer(true, gate);
    GLiNEREntityExtractor extractor(modelFolder().string(), 0.5f, unusedHub(), clock, tracer);
    gate.watch(extractor);
    const orvalen::testing::CapturedStandardOutput quiet;

    // The callers' side runs on this thread, so that the order of completions is the order in
    // which the extractor finished the calls.
    asio::io_context callers;
    std::vector<std::string> finished;
    Lists backfilled;
    Lists analysed;
    const auto collect = [&](const char* name, Lists& into) {
        return [&, name](std::exception_ptr error, Lists lists) {
            ASSERT_FALSE(error);
            finished.push_back(name);
            into = std::move(lists);
        };
    };
    const Clock::TimePoint backfillStart = clock.now();
    asio::co_spawn(callers, extractor.extract(kTexts), collect("backfill", backfilled));
    callers.poll();
    gate.awaitFirstText();  // the backfill's first text is running now
    clock.advance(std::chrono::seconds(5));
    asio::co_spawn(callers, extractor.extract({kTexts[1]}), collect("analyzer", analysed));
    callers.poll();  // the analyzer's call waits for the extractor now
    gate.release();
    callers.run();

    // The backfill's texts ran one by one: had the analyzer waited for the whole call, it would
    // have finished last.
    EXPECT_EQ(finished, (std::vector<std::string>{"analyzer", "backfill"}));
    // The monitor sees the oldest running call's start throughout, the backfill's.
    EXPECT_EQ(gate.sinceAtBegin(),
              (std::vector<std::optional<Clock::TimePoint>>(kTexts.size() + 1, backfillStart)));
    EXPECT_FALSE(extractor.isActive());
    EXPECT_FALSE(extractor.activeSince().has_value());
    expectReferenceEntities(backfilled);
    ASSERT_EQ(analysed.size(), 1u);
    ASSERT_EQ(analysed[0].size(), (*expected_)[1].entities.size());
    for (std::size_t k = 0; k < analysed[0].size(); ++k) {
        EXPECT_EQ(analysed[0][k].value, (*expected_)[1].entities[k].text);
    }
}

}  // namespace
}  // namespace orvalen::entities

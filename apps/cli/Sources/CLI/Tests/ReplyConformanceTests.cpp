// ReplyConformanceTests.cpp: the replies of the real orvalen-query over fixture databases made with
// the real migrations: the time windows in two zones, the moments and their options, search with
// its filters and folding, FTS5 inputs, and entity aggregation.
#include "QueryToolRun.h"

#include <Lib/ObservationSearch.sqlite.adapter.h>
#include <OrvalenFoundation/Clock.h>
#include <OrvalenFoundation/IsoTime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <regex>

#include <time.h>

namespace orvalen::query::testing {
namespace {

using orvalen::testing::RecorderDatabase;
using orvalen::testing::TemporaryHome;

// 2026-04-01T10:00:00Z, a Wednesday; a multiple of 300.
constexpr double kTen = 1775037600;

// Local midnight of the day `dayOffset` days from the day holding `instant`, by the C library's
// own zone rules: an oracle independent of the tool's calendar.
double localMidnight(const char* zone, double instant, int dayOffset) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", zone, 1);
    ::tzset();
    const auto seconds = static_cast<std::time_t>(std::floor(instant));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    local.tm_mday += dayOffset;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    const double midnight = static_cast<double>(std::mktime(&local));
    previous ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    return midnight;
}

TEST(QueryToolWindows, PresetsFollowTheZone) {
    const TemporaryHome home;
    RecorderDatabase database(databasePath(home));
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        const Environment environment = {{"TZ", zone}};
        const double now = systemClock().secondsSince1970();
        QueryRun run = runEnvelope({}, environment);
        // A run that straddles midnight would see two days; the check is skipped then.
        if (localMidnight(zone, now, 0) != localMidnight(zone, systemClock().secondsSince1970(), 0)) {
            continue;
        }
        const nlohmann::json& meta = run.reply["meta"];
        EXPECT_EQ(meta["timezone"], zone);
        EXPECT_EQ(meta["query"]["preset"], "today");
        EXPECT_EQ(meta["query"]["from"], formatIsoUtc(localMidnight(zone, now, 0)));
        EXPECT_EQ(meta["query"]["to"], formatIsoUtc(localMidnight(zone, now, 1)));
        EXPECT_TRUE(
            std::regex_match(meta["current_date"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d)")));
        const std::string datetime = meta["current_datetime"];
        EXPECT_TRUE(
            std::regex_match(datetime, std::regex(std::string(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)") +
                                                  (std::string(zone) == "UTC" ? "Z" : R"(\+0[12]:00)"))))
            << datetime;
        EXPECT_EQ(run.reply["data"]["moments"], nlohmann::json::array());
        EXPECT_EQ(meta["total_moments"], 0);
        EXPECT_EQ(meta["has_more"], false);

        run = runEnvelope({"yesterday", "--json"}, environment);
        EXPECT_EQ(run.reply["meta"]["query"]["from"], formatIsoUtc(localMidnight(zone, now, -1)));
        EXPECT_EQ(run.reply["meta"]["query"]["to"], formatIsoUtc(localMidnight(zone, now, 0)));

        run = runEnvelope({"this-week"}, environment);
        EXPECT_EQ(run.reply["meta"]["query"]["preset"], "this-week");
        EXPECT_LE(run.reply["meta"]["query"]["from"].get<std::string>(),
                  formatIsoUtc(localMidnight(zone, now, 0)));

        const double before = systemClock().secondsSince1970();
        run = runEnvelope({"--since", "2h", "recent"}, environment);
        const double after = systemClock().secondsSince1970();
        const nlohmann::json& recentQuery = run.reply["meta"]["query"];
        EXPECT_EQ(recentQuery["preset"], "recent");
        EXPECT_GE(recentQuery["to"].get<std::string>(), formatIsoUtc(before));
        EXPECT_LE(recentQuery["to"].get<std::string>(), formatIsoUtc(after));
        EXPECT_GE(recentQuery["from"].get<std::string>(), formatIsoUtc(before - 7200));
        EXPECT_LE(recentQuery["from"].get<std::string>(), formatIsoUtc(after - 7200));

        // An empty database answers last-active-day for today.
        run = runEnvelope({"last-active-day"}, environment);
        EXPECT_EQ(run.reply["meta"]["query"]["preset"], "today");
    }
}

TEST(QueryToolWindows, LastActiveDayAndRangeInAZoneWithDaylightSaving) {
    const TemporaryHome home;
    RecorderDatabase database(databasePath(home));
    // 2026-03-28T23:59:30+01:00 in Berlin, the evening before the spring change.
    database.insertObservation("late", std::nullopt, 1774738770.9, "Closing the laptop");
    const Environment berlin = {{"TZ", "Europe/Berlin"}};
    QueryRun run = runEnvelope({"last-active-day"}, berlin);
    EXPECT_EQ(run.reply["meta"]["query"], (nlohmann::json{{"preset", "last-active-day"},
                                                          {"from", "2026-03-27T23:00:00Z"},
                                                          {"to", "2026-03-28T23:00:00Z"}}));
    EXPECT_EQ(run.reply["data"]["moments"].size(), 1u);

    run = runEnvelope({"range", "--from", "2026-03-29", "--to", "2026-03-29"}, berlin);
    EXPECT_EQ(run.reply["meta"]["query"],
              (nlohmann::json{
                  {"preset", "range"}, {"from", "2026-03-28T23:00:00Z"}, {"to", "2026-03-29T22:00:00Z"}}));
    run = runEnvelope({"range", "--from", "2026-03-29", "--to", "2026-03-29T18:00:00"}, berlin);
    EXPECT_EQ(run.reply["meta"]["query"]["to"], "2026-03-29T16:00:00Z");
    run = runEnvelope({"range", "--from", "2026-03-29", "--to", "2026-03-29T18:00:00Z"}, berlin);
    EXPECT_EQ(run.reply["meta"]["query"]["to"], "2026-03-29T18:00:00Z");
}

// Five moments on 2026-04-01 (UTC), with the cases the reply must show.
void fillMoments(const RecorderDatabase& database) {
    database.insertFrame("f-a", kTen + 5);
    database.insertObservation("a", "f-a", kTen + 200, "Mail to ana@example.com, Password=hunter2 typed",
                               R"(["Safari","SAFARI","Mail"])", "/img/a.jpg");
    database.insertObservation("a-repeat", std::nullopt, kTen + 60,
                               "Mail to ana@example.com, Password=hunter2 typed");
    database.insertEntity("a", "app", "Mail");
    database.insertEntity("a", "person", "Ana");
    database.insertObservation("b", "f-gone", kTen + 300, "Reading the build log",
                               R"(["a","b","c","d","e","f","g","h","i","j","k","l"])");
    database.insertObservation("blank", std::nullopt, kTen + 310, "   ");
    database.insertObservation("null", std::nullopt, kTen + 320, std::nullopt);
    database.insertObservation("recorded", std::nullopt, kTen + 330, "From a recording", "[]", std::nullopt,
                               "rec-1");
    database.insertObservation("c", std::nullopt, kTen + 600, "Writing tests", "not json");
    database.insertObservation("d", std::nullopt, kTen + 900, "Reviewing a pull request", std::nullopt);
    database.insertObservation("e", std::nullopt, kTen + 1200, "Bad bytes \xff here", "[\"Term\xff\"]");
}

TEST(QueryToolMoments, ReplyShowsRepresentativesAndHonoursOptions) {
    const TemporaryHome home;
    RecorderDatabase database(databasePath(home));
    fillMoments(database);
    const std::vector<std::string> window = {"range", "--from", "2026-04-01T09:00:00Z", "--to",
                                             "2026-04-01T12:00:00Z"};

    QueryRun run = runEnvelope(window);
    const nlohmann::json& moments = run.reply["data"]["moments"];
    ASSERT_EQ(moments.size(), 5u);
    EXPECT_EQ(run.reply["meta"]["returned_moments"], 5);
    EXPECT_EQ(run.reply["meta"]["total_moments"], 5);
    EXPECT_EQ(run.reply["meta"]["has_more"], false);
    const nlohmann::json first = moments[0];
    EXPECT_EQ(first["bucket_start_iso"], "2026-04-01T10:00:00Z");
    EXPECT_EQ(first["bucket_end_iso"], "2026-04-01T10:05:00Z");
    EXPECT_EQ(first["observation_count"], 1) << "the later repeat of the same description is dropped";
    // "a" is earlier by its frame's time (10:00:05) than "a-repeat" (10:01:00), though not by its own.
    EXPECT_EQ(first["representative"],
              (nlohmann::json{{"observation_id", "a"},
                              {"timestamp", kTen + 5},
                              {"timestamp_iso", "2026-04-01T10:00:05Z"},
                              {"applications", {"Safari", "Mail"}},
                              {"vlm_description", "Mail to [EMAIL], Password: [REDACTED] typed"}}));
    EXPECT_EQ(first["entities"], (nlohmann::json{{{"count", 1}, {"kind", "app"}, {"value", "Mail"}},
                                                 {{"count", 1}, {"kind", "person"}, {"value", "Ana"}}}));
    const nlohmann::json second = moments[1]["representative"];
    EXPECT_EQ(second["observation_id"], "b") << "a missing frame row leaves the observation's own time";
    EXPECT_EQ(second["applications"].size(), 10u);
    EXPECT_EQ(second["applications_truncated"], true);
    EXPECT_EQ(moments[1]["observation_count"], 1) << "blank, null and recording rows are not moments";
    EXPECT_EQ(moments[2]["representative"]["applications"], nlohmann::json::array());
    EXPECT_EQ(moments[4]["representative"]["vlm_description"], "Bad bytes \xEF\xBF\xBD here");
    EXPECT_EQ(moments[4]["representative"]["applications"], nlohmann::json::array());
    EXPECT_FALSE(second.contains("image_path"));

    auto withOptions = [&](std::vector<std::string> options) {
        std::vector<std::string> args = window;
        args.insert(args.end(), options.begin(), options.end());
        return runEnvelope(args);
    };
    run = withOptions({"--limit", "2"});
    EXPECT_EQ(run.reply["data"]["moments"].size(), 2u);
    EXPECT_EQ(run.reply["data"]["moments"][0]["bucket_start_iso"], "2026-04-01T10:00:00Z");
    EXPECT_EQ(run.reply["meta"]["returned_moments"], 2);
    EXPECT_EQ(run.reply["meta"]["total_moments"], 5);
    EXPECT_EQ(run.reply["meta"]["has_more"], true);
    for (const char* limit : {"0", "-3"}) {
        run = withOptions({"--limit", limit});
        EXPECT_EQ(run.reply["data"]["moments"].size(), 0u);
        EXPECT_EQ(run.reply["meta"]["has_more"], true);
    }
    run = withOptions({"--compact"});
    EXPECT_FALSE(run.reply["data"]["moments"][0]["representative"].contains("vlm_description"));
    run = withOptions({"--compact", "--full"});
    EXPECT_TRUE(run.reply["data"]["moments"][0]["representative"].contains("vlm_description"));
    run = withOptions({"--images"});
    EXPECT_FALSE(run.reply["data"]["moments"][0]["representative"].contains("image_path"))
        << "range ignores it";
}

TEST(QueryToolMoments, RecentReadsImages) {
    const TemporaryHome home;
    RecorderDatabase database(databasePath(home));
    const double now = systemClock().secondsSince1970();
    database.insertObservation("x", std::nullopt, now - 600, "Sketching", "[]", "/img/x.jpg");
    database.insertObservation("y", std::nullopt, now - 60, "Typing", "[]");
    const QueryRun run = runEnvelope({"recent", "--since", "1h", "--images"});
    const nlohmann::json& moments = run.reply["data"]["moments"];
    ASSERT_EQ(moments.size(), 2u);
    EXPECT_EQ(moments[0]["representative"]["image_path"], "/img/x.jpg");
    EXPECT_TRUE(moments[1]["representative"]["image_path"].is_null());
    EXPECT_TRUE(moments[1]["representative"].contains("image_path"));
}

class QueryToolSearch : public ::testing::Test {
protected:
    QueryToolSearch() : database_(databasePath(home_)) {
        const double now = systemClock().secondsSince1970();
        now_ = now;
        database_.insertFrame("f1", now - 3000);
        database_.insertObservation("s1", "f1", now - 3600, "Build failed in the linker",
                                    R"(["Xcode","Terminal"])", "/img/s1.jpg");
        database_.insertObservation("s2", "missing-frame", now - 1800,
                                    "build failed again, token "
                                    "0123456789abcdef0123456789abcdef",
                                    R"(["xcode"])");
        database_.insertObservation("s3", std::nullopt, now - 600, "  BUILD FAILED in the linker ",
                                    "not json");
        database_.insertObservation("s4", std::nullopt, now - 300, "Reading about caf\xC3\xA9 culture", "[]");
        database_.insertObservation("s5", std::nullopt, now - 200,
                                    "Reading about C, then C++ in invoice_report.py * 2", "[]");
        database_.insertObservation("old", std::nullopt, now - 3 * 86400, "Build failed long ago", "[]");
        database_.insertEntity("s1", "tool", "linker");
    }
    QueryRun search(std::vector<std::string> options) {
        options.insert(options.begin(), "search");
        return runEnvelope(options);
    }
    std::vector<std::string> ids(const QueryRun& run) {
        std::vector<std::string> result;
        for (const auto& item : run.reply["data"]["results"]) {
            result.push_back(item["observation_id"]);
        }
        return result;
    }
    TemporaryHome home_;
    RecorderDatabase database_;
    double now_ = 0;
};

TEST_F(QueryToolSearch, FindsRanksAndReports) {
    QueryRun run = search({"linker"});
    ASSERT_EQ(ids(run), (std::vector<std::string>{"s3", "s1"}));  // equal relevance: newest first
    const nlohmann::json& s1 = run.reply["data"]["results"][1];
    EXPECT_EQ(s1["timestamp"], now_ - 3000) << "the frame's time";
    EXPECT_EQ(s1["applications"], (nlohmann::json{"Xcode", "Terminal"}));
    EXPECT_EQ(s1["entities"], (nlohmann::json{{{"kind", "tool"}, {"value", "linker"}}}));
    EXPECT_FALSE(s1.contains("image_path"));
    const nlohmann::json& meta = run.reply["meta"];
    EXPECT_EQ(meta["query"]["keyword"], "linker");
    EXPECT_TRUE(meta["query"]["app_filter"].is_null());
    // Without bounds the last 24 hours are searched.
    EXPECT_GE(meta["query"]["from"].get<std::string>(), formatIsoUtc(now_ - 86400));
    EXPECT_LE(meta["query"]["from"].get<std::string>(),
              formatIsoUtc(systemClock().secondsSince1970() - 86400));
    EXPECT_TRUE(meta["query"]["to"].is_null());
    EXPECT_EQ(meta["query"]["limit"], 50);
    EXPECT_EQ(meta["query"]["latest_only"], false);
    EXPECT_EQ(meta["returned_results"], 2);
    EXPECT_EQ(meta["has_more"], false);
    EXPECT_FALSE(meta.contains("collapsed_from"));

    run = search({"build failed"});
    EXPECT_EQ(run.reply["data"]["results"].size(), 3u) << "the last 24 hours only";
    for (const auto& result : run.reply["data"]["results"]) {
        if (result["observation_id"] == "s2") {
            EXPECT_EQ(result["vlm_description"], "build failed again, token [TOKEN]");
            EXPECT_EQ(result["timestamp"], now_ - 1800) << "no frame row: the observation's own time";
        }
    }
    run = search({"build failed", "--since", "1w"});
    EXPECT_EQ(run.reply["data"]["results"].size(), 4u);
    run = search({"build", "--to", formatIsoUtc(now_ - 2000)});
    std::vector<std::string> found = ids(run);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"old", "s1"})) << "only --to: no lower bound";
}

TEST_F(QueryToolSearch, OptionsNarrowFoldAndShape) {
    QueryRun run = search({"build", "--latest", "--limit", "30"});
    EXPECT_EQ(ids(run), (std::vector<std::string>{"s3"}));
    EXPECT_EQ(run.reply["meta"]["query"]["limit"], 1);
    EXPECT_EQ(run.reply["meta"]["query"]["latest_only"], true);
    EXPECT_EQ(run.reply["meta"]["has_more"], true);

    run = search({"build", "--app", "XCODE"});
    EXPECT_EQ(ids(run).size(), 2u) << "any letter case; a non-JSON apps text simply does not match";
    EXPECT_EQ(run.reply["meta"]["query"]["app_filter"], "XCODE");

    run = search({"build", "--limit", "2"});
    EXPECT_EQ(run.reply["meta"]["returned_results"], 2);
    EXPECT_EQ(run.reply["meta"]["has_more"], true);

    run = search({"linker", "--collapse", "--compact", "--images"});
    EXPECT_EQ(ids(run), (std::vector<std::string>{"s3"}));
    EXPECT_EQ(run.reply["meta"]["collapsed_from"], 2);
    EXPECT_EQ(run.reply["meta"]["returned_results"], 1);
    EXPECT_FALSE(run.reply["data"]["results"][0].contains("vlm_description"));
    EXPECT_TRUE(run.reply["data"]["results"][0]["image_path"].is_null());
    run = search({"linker", "--images"});
    EXPECT_EQ(run.reply["data"]["results"][1]["image_path"], "/img/s1.jpg");

    run = search({"zebra"});
    EXPECT_EQ(run.reply["data"]["results"], nlohmann::json::array());
    EXPECT_EQ(run.reply["meta"]["has_more"], false);
}

TEST_F(QueryToolSearch, Fts5InputsAndTheirOutcomes) {
    const struct {
        const char* keyword;
        std::vector<std::string> ids;  // empty with an error: the error message
        const char* error;
    } cases[] = {
        {"linker reading", {"s5", "s4", "s3", "s1"}, nullptr},
        {"\"failed in\"", {"s3", "s1"}, nullptr},
        {"linker AND again", {}, nullptr},
        {"build NOT linker", {"s2"}, nullptr},
        {"cafe", {"s4"}, nullptr},  // diacritics are folded by the index
        {"bui*", {"s3", "s2", "s1"}, nullptr},
        // Words as typed, the index's near misses left out.
        {"invoice_report.py", {"s5"}, nullptr},
        {"C++", {"s5"}, nullptr},
        {"node.js", {}, nullptr},
        {"*", {"s5"}, nullptr},
        {"\"unbalanced", {}, nullptr},
        // A stray quote, as agents type them, finds what the word alone finds.
        {"\"linker", {"s1", "s3"}, nullptr},
        {"linker\"", {"s1", "s3"}, nullptr},
        {"the", {"s1", "s3"}, nullptr},
        {"C++ linker", {"s1", "s3", "s5"}, nullptr},
        {"linker AND \"unbalanced", {}, nullptr},
        {"linker AND \"again", {}, nullptr},
        {"build NOT", {}, "Invalid search syntax (fts5: syntax error near \"\"). "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        const QueryRun run = search({c.keyword});
        if (c.error) {
            EXPECT_EQ(run.reply["error"]["code"], "UNKNOWN_ERROR");
            EXPECT_EQ(run.reply["error"]["message"],
                      c.error + std::string(SQLiteObservationSearch::kSyntaxHelp));
        } else {
            std::vector<std::string> found = ids(run);
            std::vector<std::string> expected = c.ids;
            std::sort(found.begin(), found.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(found, expected);
        }
    }
}

TEST_F(QueryToolSearch, SearchingWritesNothing) {
    const auto path = databasePath(home_);
    const std::string wal = path.string() + "-wal";
    const std::string before = TemporaryHome::readFile(path) + TemporaryHome::readFile(wal);
    for (const char* keyword : {"linker", "C++", "invoice_report.py", "*", "C++ * linker", "\"failed in\"",
                                "bui*", "build NOT linker", "linker AND \"unbalanced"}) {
        for (const char* window : {"--since", "--to"}) {
            runEnvelope({"search", keyword, window, window == std::string("--since") ? "1w" : "2099-01-01"});
        }
    }
    runEnvelope({"today"});
    EXPECT_EQ(TemporaryHome::readFile(path) + TemporaryHome::readFile(wal), before);
}

TEST(QueryToolNotes, AWindowWithFramesThatAnalysisHasNotDescribedSaysSo) {
    const TemporaryHome home;
    RecorderDatabase database(databasePath(home));
    const double now = systemClock().secondsSince1970();
    database.insertFrame("waiting-1", now - 100, 0);
    database.insertFrame("waiting-2", now - 200, 0);
    database.insertFrame("described", now - 300, 1);
    database.insertFrame("given-up", now - 400, 2);
    database.insertFrame("waiting-old", now - 3 * 86400, 0);
    database.insertObservation("o", "described", now - 300, "Build notes");
    const std::string two =
        "2 screenshots kept in this window wait for analysis: analysis has not described them yet, so this "
        "reply cannot show them. Run orvalen-query status --json to see whether analysis is running.";
    const std::string one =
        "1 screenshot kept in this window waits for analysis: analysis has not described it yet, so this "
        "reply cannot show it. Run orvalen-query status --json to see whether analysis is running.";
    const std::string anHourAgo = formatIsoUtc(now - 3600);
    const std::string twoHoursAgo = formatIsoUtc(now - 7200);
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> note;
    } cases[] = {
        {{"recent", "--since", "1h"}, two},
        {{"search", "build"}, two},
        {{"search", "zebra"}, two},
        {{"search", "build", "--to", formatIsoUtc(now - 2 * 86400)}, one},
        {{"search", "build", "--from", formatIsoUtc(now - 150)}, one},
        {{"range", "--from", twoHoursAgo, "--to", anHourAgo}, std::nullopt},
        {{"search", "build", "--from", twoHoursAgo, "--to", anHourAgo}, std::nullopt},
        {{"recent", "--since", "5m", "--compact"}, two},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const QueryRun run = runEnvelope(c.args);
        ASSERT_EQ(run.reply["ok"], true);
        if (c.note) {
            EXPECT_EQ(run.reply["meta"]["note"], *c.note);
        } else {
            EXPECT_FALSE(run.reply["meta"].contains("note"));
        }
    }
    // Today holds the two waiting frames, unless the run crossed midnight (UTC) meanwhile.
    const QueryRun today = runEnvelope({"today"});
    if (std::floor((now - 200) / 86400) == std::floor(systemClock().secondsSince1970() / 86400)) {
        EXPECT_EQ(today.reply["meta"]["note"], two);
    }
    database.exec("UPDATE frames SET analyzed = 1");
    EXPECT_FALSE(runEnvelope({"recent", "--since", "1h"}).reply["meta"].contains("note"));
}

TEST(QueryToolEntities, AggregatesByKindAndValue) {
    const TemporaryHome home;
    RecorderDatabase database(databasePath(home));
    const double now = systemClock().secondsSince1970();
    database.insertFrame("f1", now - 100);
    database.insertObservation("o1", "f1", now - 7000, "one");
    database.insertObservation("o2", std::nullopt, now - 3000, "two");
    database.insertObservation("o3", std::nullopt, now - 5 * 86400, "old");
    for (const char* id : {"o1", "o2"}) {
        database.insertEntity(id, "tool", "git");
        database.insertEntity(id, "app", "Xcode");
    }
    database.insertEntity("o2", "tool", "Git");
    database.insertEntity("o2", "programming_language", "C++");
    database.insertEntity("o3", "tool", "svn");
    database.insertEntity("gone", "tool", "cvs");

    QueryRun run = runEnvelope({"entities"});
    const nlohmann::json& entities = run.reply["data"]["entities"];
    ASSERT_EQ(entities.size(), 4u);
    EXPECT_EQ(entities[0], (nlohmann::json{{"kind", "app"},
                                           {"value", "Xcode"},
                                           {"count", 2},
                                           {"first_seen_iso", formatIsoUtc(now - 3000)},
                                           {"last_seen_iso", formatIsoUtc(now - 100)}}));
    EXPECT_EQ(entities[1]["value"], "git");
    EXPECT_EQ(entities[2]["kind"], "programming_language");
    EXPECT_EQ(entities[3]["value"], "Git");
    EXPECT_EQ(entities[3]["first_seen_iso"], entities[3]["last_seen_iso"]);
    EXPECT_EQ(run.reply["meta"]["returned_entities"], 4);
    EXPECT_TRUE(run.reply["meta"].contains("from"));
    EXPECT_FALSE(run.reply["meta"].contains("to"));
    EXPECT_FALSE(run.reply["meta"].contains("kind_filter"));

    run = runEnvelope({"entities", "--since", "1w", "--kind", "tool", "--limit", "0"});
    EXPECT_EQ(run.reply["data"]["entities"].size(), 1u) << "limit 0 means 1";
    EXPECT_EQ(run.reply["data"]["entities"][0]["value"], "git");
    EXPECT_EQ(run.reply["meta"]["kind_filter"], "tool");
    EXPECT_TRUE(run.reply["meta"].contains("to"));
    run = runEnvelope({"entities", "--since", "1w", "--kind", "Tool"});
    EXPECT_EQ(run.reply["data"]["entities"], nlohmann::json::array());
    EXPECT_EQ(run.reply["meta"]["kind_filter"], "Tool");
    run = runEnvelope({"entities", "--since", "1w", "--limit", "9999"});
    EXPECT_EQ(run.reply["data"]["entities"].size(), 5u) << "svn too; an entity of a gone observation never";
}

}  // namespace
}  // namespace orvalen::query::testing

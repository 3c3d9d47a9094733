// ObservationSearchSQLiteTests.cpp: full-text search over a database made with the real migrations.
// With a window start the statement scans only the full-text row ids that the window's observations
// can have; here it must return exactly the results of the plain statement (every match joined to
// its observation and frame, then filtered, ranked and cut), ties and limits included, on a day of
// awkward rows: frames later than their observations, rows on the window's edges, identical times,
// row ids out of time order, deleted rows.
#include <Lib/ObservationSearch.sqlite.adapter.h>
#include <OrvalenSQLiteSupport/Statement.h>
#include <OrvalenTestSupport/AwkwardObservations.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <random>

namespace orvalen::query {
namespace {

using orvalen::testing::AwkwardObservations;
using orvalen::testing::RecorderDatabase;
using orvalen::testing::TemporaryHome;
using sqlitesupport::SQLiteReadConnection;

// The reference: the plain statement, assembled as the search assembled it before it was bounded.
std::string plainSql(const ObservationSearchParams& params) {
    std::vector<std::string> conditions = {"o.vlm_description IS NOT NULL"};
    if (params.appFilter) {
        conditions.emplace_back(
            "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(o.apps) THEN o.apps ELSE '[]' END) "
            "WHERE lower(value) = lower(?))");
    }
    if (params.fromTs) {
        conditions.emplace_back("COALESCE(f.timestamp, o.timestamp) >= ?");
    }
    if (params.toTs) {
        conditions.emplace_back("COALESCE(f.timestamp, o.timestamp) <= ?");
    }
    std::string where;
    for (const std::string& condition : conditions) {
        where += where.empty() ? condition : "\nAND " + condition;
    }
    return "SELECT o.id, o.vlm_description, o.apps, o.image_path,\n"
           "       COALESCE(f.timestamp, o.timestamp) AS frame_timestamp,\n"
           "       (SELECT json_group_array(json_object('kind', entity_kind, 'value', entity_value))\n"
           "        FROM observation_entities WHERE observation_id = o.id) AS entities_json\n"
           "FROM observations o\n"
           "JOIN observations_fts fts ON fts.rowid = o.rowid\n"
           "LEFT JOIN frames f ON o.frame_id = f.id\n"
           "WHERE observations_fts MATCH ?\nAND " +
           where + "\nORDER BY " +
           (params.latestOnly ? "frame_timestamp DESC" : "bm25(observations_fts) ASC, frame_timestamp DESC") +
           "\nLIMIT ?";
}

// `query`: the FTS5 query that the keyword has always been searched as.
std::vector<ObservationSearchResult> reference(sqlite3* handle, const ObservationSearchParams& params,
                                               const std::string& query) {
    sqlitesupport::Statement statement(handle, plainSql(params));
    int index = 1;
    statement.bindText(index++, query);
    if (params.appFilter) {
        statement.bindText(index++, *params.appFilter);
    }
    if (params.fromTs) {
        statement.bindDouble(index++, *params.fromTs);
    }
    if (params.toTs) {
        statement.bindDouble(index++, *params.toTs);
    }
    statement.bindInt64(index, params.limit);
    std::vector<ObservationSearchResult> rows;
    while (statement.nextRow()) {
        ObservationSearchResult row;
        row.observationId = statement.columnText(0);
        row.vlmDescription = statement.columnText(1);
        row.apps = SQLiteReadConnection::parseJsonArray(statement.columnOptionalText(2).value_or("[]"));
        row.imagePath = statement.columnOptionalText(3);
        row.frameTimestamp = statement.columnDouble(4);
        // The fixture's entity lists are well formed: every element is a kind and a value.
        for (const auto& entity : nlohmann::json::parse(statement.columnOptionalText(5).value_or("[]"))) {
            row.entities.push_back({entity["kind"], entity["value"]});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(ObservationSearchSQLite, ReturnsTheResultsOfThePlainStatement) {
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    const AwkwardObservations fixture = fillAwkwardObservations(database, 17, 1000);
    const SQLiteReadConnection connection(path);
    SQLiteObservationSearch search(connection);

    // Window edges on the instants rows share, and anywhere in and around the day.
    std::mt19937 random(23);
    std::uniform_real_distribution<double> anyTime(fixture.start - 3 * 3600.0, fixture.end + 3 * 3600.0);
    std::vector<std::pair<double, double>> windows = {{fixture.start - 86400.0, fixture.end + 86400.0}};
    for (int i = 0; i < 5; ++i) {
        const double a =
            i % 2 ? fixture.sharedInstants[random() % fixture.sharedInstants.size()] : anyTime(random);
        const double b =
            i % 3 ? fixture.sharedInstants[random() % fixture.sharedInstants.size()] : anyTime(random);
        windows.emplace_back(std::min(a, b), std::max(a, b));
    }
    // "work" is in nearly every row and "review" in a third: the window's range pays for them.
    // "zanzibar" is in too few rows for the range to pay. Then an OR, and the FTS5 syntax that
    // keeps its meaning: a phrase, a prefix, the operators, NEAR and parentheses.
    const std::pair<const char*, const char*> keywords[] = {
        {"work", "work"},
        {"review", "review"},
        {"zanzibar", "zanzibar"},
        {"review zanzibar", "review OR zanzibar"},
        {R"("work on")", R"("work on")"},
        {"zan*", "zan*"},
        {"review AND zanzibar", "review AND zanzibar"},
        {"work NOT review", "work NOT review"},
        {"NEAR(work zanzibar, 2)", "NEAR(work zanzibar, 2)"},
        {"(review OR zanzibar) AND work", "(review OR zanzibar) AND work"},
        {"review and work", "review and work"},
    };
    size_t compared = 0;
    size_t searchesWithResults = 0;
    for (const auto& [from, to] : windows) {
        const std::optional<double> bounds[][2] = {
            {from, to}, {from, std::nullopt}, {std::nullopt, to}, {std::nullopt, std::nullopt}};
        for (const auto& [lower, upper] : bounds) {
            for (const auto& [keyword, query] : keywords) {
                for (const std::optional<std::string>& app :
                     {std::optional<std::string>(), std::optional<std::string>("CODE")}) {
                    for (const auto& [latest, limit] :
                         {std::pair{false, 7}, std::pair{false, 200}, std::pair{true, 1}}) {
                        const ObservationSearchParams params(keyword, app, lower, upper, latest, limit,
                                                             false);
                        SCOPED_TRACE(std::string(keyword) + " " + std::to_string(lower.value_or(-1)) + " " +
                                     std::to_string(upper.value_or(-1)) + " " + app.value_or("-") + " " +
                                     std::to_string(params.limit));
                        const auto expected = reference(connection.handle(), params, query);
                        EXPECT_EQ(search.search(params), expected);
                        compared += expected.size();
                        searchesWithResults += expected.empty() ? 0 : 1;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 40000u) << "the searches must find rows to compare";
    EXPECT_GT(searchesWithResults, 1200u);
}

TEST(ObservationSearchSQLite, FindsMatchesDatedByFramesAcrossTheRowIdOrder) {
    // The window's observations by their own time have row ids 2 to 601. The first row saved and
    // the last one have their own times outside the window but their frames inside: the smallest
    // and the largest row id of the window come from the frames alone.
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    const double tenOClock = 1775037600;
    database.exec("BEGIN");
    database.insertFrame("early-frame", tenOClock + 5);
    database.insertObservation("saved-first", "early-frame", tenOClock - 7200, "work saved first");
    for (int i = 0; i < 600; ++i) {  // enough matches for the search to bound its scan
        database.insertFrame("f" + std::to_string(i), tenOClock + i);
        database.insertObservation("o" + std::to_string(i), "f" + std::to_string(i), tenOClock + i, "work");
    }
    database.insertFrame("late-frame", tenOClock + 6);
    database.insertObservation("saved-last", "late-frame", tenOClock + 7200, "work saved last");
    database.exec("COMMIT");
    const SQLiteReadConnection connection(path);
    const auto results = SQLiteObservationSearch(connection)
                             .search(ObservationSearchParams("work", std::nullopt, tenOClock, tenOClock + 10,
                                                             false, 200, false));
    std::vector<std::string> ids;
    for (const auto& result : results) {
        ids.push_back(result.observationId);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"o0", "o1", "o10", "o2", "o3", "o4", "o5", "o6", "o7", "o8",
                                             "o9", "saved-first", "saved-last"}));
}

}  // namespace
}  // namespace orvalen::query

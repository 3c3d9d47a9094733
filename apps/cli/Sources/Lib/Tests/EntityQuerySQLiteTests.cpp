// EntityQuerySQLiteTests.cpp: entity aggregation over a database made with the real migrations.
// With a window it reads the window's observations through the time indexes; here it must give
// exactly the groups of the plain form (every entity row joined with its observation and frame,
// filtered on COALESCE(frame time, own time)), on fixtures with missing, shared and shifted frames.
#include <Lib/EntityQuery.sqlite.adapter.h>
#include <OrvalenTestSupport/AwkwardObservations.h>
#include <OrvalenSQLiteSupport/Statement.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <random>

namespace orvalen::query {
namespace {

using orvalen::testing::RecorderDatabase;
using orvalen::testing::TemporaryHome;
using sqlitesupport::SQLiteReadConnection;

constexpr const char* kWholeTableSql = R"(
SELECT oe.entity_kind, oe.entity_value, COUNT(*) AS occurrence_count,
       MIN(COALESCE(f.timestamp, o.timestamp)) AS first_seen,
       MAX(COALESCE(f.timestamp, o.timestamp)) AS last_seen
FROM observation_entities oe
JOIN observations o ON oe.observation_id = o.id
LEFT JOIN frames f ON f.id = o.frame_id
WHERE (?1 IS NULL OR COALESCE(f.timestamp, o.timestamp) >= ?1)
  AND (?2 IS NULL OR COALESCE(f.timestamp, o.timestamp) <= ?2)
  AND (?3 IS NULL OR oe.entity_kind = ?3)
GROUP BY oe.entity_kind, oe.entity_value
ORDER BY occurrence_count DESC, entity_kind ASC, entity_value ASC
LIMIT ?4)";

std::vector<EntityAggregation> reference(sqlite3* handle, const EntityQueryParams& params) {
    sqlitesupport::Statement statement(handle, kWholeTableSql);
    if (params.fromTs) {
        statement.bindDouble(1, *params.fromTs);
    }
    if (params.toTs) {
        statement.bindDouble(2, *params.toTs);
    }
    if (params.kind) {
        statement.bindText(3, *params.kind);
    }
    statement.bindInt64(4, params.limit);
    std::vector<EntityAggregation> rows;
    while (statement.nextRow()) {
        rows.push_back({statement.columnText(0), statement.columnText(1), statement.columnInt64(2),
                        statement.columnDouble(3), statement.columnDouble(4)});
    }
    return rows;
}

constexpr double kStart = 1775000000;

TEST(EntityQuerySQLite, WindowedGroupsEqualThoseOfTheWholeTableForm) {
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    database.exec("BEGIN");
    std::mt19937 random(5);
    std::uniform_real_distribution<double> day(0, 86400);
    std::uniform_real_distribution<double> shift(-900, 900);
    const char* kinds[] = {"tool", "app", "person"};
    const char* values[] = {"git", "Git", "Xcode", "Ana", "docker", "cmake"};
    for (int i = 0; i < 500; ++i) {
        const std::string id = "o" + std::to_string(i);
        const double own = kStart + day(random);
        std::optional<std::string> frameId = "f" + std::to_string(i);
        if (i % 10 == 1) {
            frameId = std::nullopt;
        } else if (i % 10 == 2) {
            frameId = "f" + std::to_string(i - 1);  // a shared frame
        } else if (i % 10 != 0) {                   // 0: the frame row is gone
            database.insertFrame(*frameId, own + shift(random));
        }
        database.insertObservation(id, frameId, own, "work");
        for (int e = 0; e < 3; ++e) {
            database.insertEntity(id, kinds[random() % 3], values[random() % 6]);
        }
    }
    database.insertEntity("gone", "tool", "git");  // its observation does not exist
    database.exec("COMMIT");

    SQLiteReadConnection connection(path);
    SQLiteEntityQuery query(connection);
    std::uniform_real_distribution<double> instant(kStart - 3600, kStart + 90000);
    size_t compared = 0;
    for (int window = 0; window < 20; ++window) {
        const double from = instant(random);
        const double to = instant(random);
        const std::optional<double> bounds[][2] = {
            {from, to}, {from, std::nullopt}, {std::nullopt, to}, {std::nullopt, std::nullopt}};
        for (const auto& [lower, upper] : bounds) {
            for (const std::optional<std::string>& kind :
                 {std::optional<std::string>(), std::optional<std::string>("tool")}) {
                for (const int limit : {3, 500}) {
                    const EntityQueryParams params(lower, upper, kind, limit);
                    SCOPED_TRACE(std::to_string(lower.value_or(-1)) + " " +
                                 std::to_string(upper.value_or(-1)) + " " + kind.value_or("-") + " " +
                                 std::to_string(limit));
                    const auto expected = reference(connection.handle(), params);
                    EXPECT_EQ(query.aggregate(params), expected);
                    compared += expected.size();
                }
            }
        }
    }
    EXPECT_GT(compared, 500u) << "the windows must hold groups to compare";
}

TEST(EntityQuerySQLite, WindowsOnSharedInstantsAndDeletedRows) {
    // Windows that start and end on instants many rows share, over frames later than their
    // observations, shuffled row ids and deleted observations and frames.
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    const testing::AwkwardObservations fixture = testing::fillAwkwardObservations(database, 31, 1200);
    SQLiteReadConnection connection(path);
    SQLiteEntityQuery query(connection);
    const std::vector<double>& instants = fixture.sharedInstants;
    size_t compared = 0;
    for (size_t i = 0; i + 1 < instants.size(); ++i) {
        const double from = std::min(instants[i], instants[i + 1]);
        const double to = std::max(instants[i], instants[i + 1]);
        for (const auto& [lower, upper] : {std::pair{std::optional(from), std::optional(to)},
                                           std::pair{std::optional(from), std::optional<double>()},
                                           std::pair{std::optional<double>(), std::optional(to)}}) {
            const EntityQueryParams params(lower, upper, std::nullopt, 500);
            SCOPED_TRACE(std::to_string(lower.value_or(-1)) + " " + std::to_string(upper.value_or(-1)));
            const auto expected = reference(connection.handle(), params);
            EXPECT_EQ(query.aggregate(params), expected);
            compared += expected.size();
        }
    }
    EXPECT_GT(compared, 300u) << "the windows must hold groups to compare";
}

}  // namespace
}  // namespace orvalen::query

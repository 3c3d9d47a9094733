// OperationalStatusQuerySQLiteTests.cpp: the pipeline counters over a database made with the real
// migrations. The statement answers each figure from an index; here it must give exactly the
// figures of the single aggregate pass over both tables, on fixtures with empty tables, rows on the
// recent window's edge, identical and fractional times, waiting frames and deleted rows. The newest
// observation's time, read on its own for last-active-day, must be the figure of the full query.
#include <Lib/OperationalStatusQuery.sqlite.adapter.h>
#include <OrvalenSQLiteSupport/Statement.h>
#include <OrvalenTestSupport/AwkwardObservations.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace orvalen::query {
namespace {

using orvalen::testing::RecorderDatabase;
using orvalen::testing::TemporaryHome;
using sqlitesupport::SQLiteReadConnection;

// The reference: one pass over each table, every figure an aggregate of that pass.
constexpr const char* kSinglePassSql = R"(
WITH frame_stats AS (
    SELECT COUNT(*) AS total_frames,
           SUM(CASE WHEN analyzed = 0 THEN 1 ELSE 0 END) AS pending_frames,
           MAX(timestamp) AS last_frame_ts,
           SUM(CASE WHEN timestamp >= ? THEN 1 ELSE 0 END) AS frames_last_5min
    FROM frames
),
observation_stats AS (
    SELECT COUNT(*) AS total_observations,
           CAST(MIN(timestamp) AS INTEGER) AS first_observation_at,
           CAST(MAX(timestamp) AS INTEGER) AS last_observation_at,
           SUM(CASE WHEN timestamp >= ? THEN 1 ELSE 0 END) AS observations_last_5min
    FROM observations
)
SELECT f.total_frames, COALESCE(f.pending_frames, 0), f.last_frame_ts, COALESCE(f.frames_last_5min, 0),
       o.total_observations, o.first_observation_at, o.last_observation_at,
       COALESCE(o.observations_last_5min, 0)
FROM frame_stats f CROSS JOIN observation_stats o)";

OperationalMetrics reference(sqlite3* handle, double now) {
    sqlitesupport::Statement statement(handle, kSinglePassSql);
    statement.bindDouble(1, now - 300.0);
    statement.bindDouble(2, now - 300.0);
    EXPECT_TRUE(statement.nextRow());
    OperationalMetrics metrics;
    metrics.totalFrames = static_cast<int>(statement.columnInt64(0));
    metrics.pendingFrames = static_cast<int>(statement.columnInt64(1));
    metrics.lastFrameTimestamp = statement.columnOptionalDouble(2);
    metrics.framesLast5Min = static_cast<int>(statement.columnInt64(3));
    metrics.totalObservations = statement.columnInt64(4);
    metrics.firstObservationAt = statement.columnOptionalInt64(5);
    metrics.lastObservationAt = statement.columnOptionalInt64(6);
    if (metrics.lastObservationAt) {
        metrics.lastObservationTimestamp = static_cast<double>(*metrics.lastObservationAt);
    }
    metrics.observationsLast5Min = static_cast<int>(statement.columnInt64(7));
    return metrics;
}

constexpr double kMidQuery = 1775000000.5;

using Fill = std::function<void(const RecorderDatabase&)>;

// Runs `check` over a read-only connection to a fresh migrated database that `fill` wrote.
void withFilledDatabase(const Fill& fill, const std::function<void(const SQLiteReadConnection&)>& check) {
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    fill(database);
    const SQLiteReadConnection connection(path);
    check(connection);
}

// Frames and observations around the recent window's start, several on the same instant, some of
// them later deleted.
void fillAroundTheWindowStart(const RecorderDatabase& database) {
    std::mt19937 random(3);
    const double edges[] = {kMidQuery - 300.0,  kMidQuery - 300.0, kMidQuery - 300.25,
                            kMidQuery - 299.75, kMidQuery,         kMidQuery + 10.0};
    std::uniform_real_distribution<double> earlier(kMidQuery - 7200.0, kMidQuery - 301.0);
    database.exec("BEGIN");
    for (int i = 0; i < 400; ++i) {
        const double at = i % 4 == 0 ? edges[random() % 6] : earlier(random);
        const std::string frameId = "f" + std::to_string(i);
        database.insertFrame(frameId, at, static_cast<int>(random() % 3));
        if (i % 3 != 0) {
            database.insertObservation("o" + std::to_string(i), frameId, at + (i % 2 ? 0.0 : 0.75), "work");
        }
    }
    database.exec("COMMIT");
    database.exec("DELETE FROM frames WHERE rowid % 7 = 0");
    database.exec("DELETE FROM observations WHERE seq % 5 = 0");
}

TEST(OperationalStatusQuerySQLite, FiguresEqualThoseOfTheSinglePassForm) {
    struct Case {
        const char* name;
        Fill fill;
        double now;
        bool recentRows;  // the comparison covers rows inside the recent window
    };
    const Case cases[] = {
        {"empty tables", [](const RecorderDatabase&) {}, kMidQuery, false},
        {"frames only, all waiting",
         [](const RecorderDatabase& db) {
             db.insertFrame("a", kMidQuery - 10, 0);
             db.insertFrame("b", kMidQuery - 10, 0);
         },
         kMidQuery, true},
        {"observations only, fractional and negative times",
         [](const RecorderDatabase& db) {
             db.insertObservation("a", std::nullopt, -1.5, "early");
             db.insertObservation("b", "gone", kMidQuery - 0.25, "late");
         },
         kMidQuery, true},
        {"rows around the window start, some deleted", fillAroundTheWindowStart, kMidQuery, true},
        {"the same rows seen from later", fillAroundTheWindowStart, kMidQuery + 3600.0, false},
        {"everything deleted again",
         [](const RecorderDatabase& db) {
             fillAroundTheWindowStart(db);
             db.exec("DELETE FROM frames; DELETE FROM observations");
         },
         kMidQuery, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFilledDatabase(c.fill, [&c](const SQLiteReadConnection& connection) {
            const OperationalMetrics metrics =
                SQLiteOperationalStatusQuery(connection, c.now).getOperationalMetrics();
            EXPECT_EQ(metrics, reference(connection.handle(), c.now));
            EXPECT_EQ(metrics.framesLast5Min + metrics.observationsLast5Min > 0, c.recentRows);
        });
    }
}

// Observations whose frames are later than themselves and whose row ids do not follow time: the
// newest observation is neither the last row nor the one with the newest frame.
TEST(OperationalStatusQuerySQLite, LastObservationAtAloneEqualsTheFullFigure) {
    struct Case {
        const char* name;
        Fill fill;
        std::optional<std::int64_t> expected;  // nullopt: compared with the full query only
        bool hasObservations;
    };
    const auto awkward = [](std::uint32_t seed) {
        return
            [seed](const RecorderDatabase& db) { orvalen::testing::fillAwkwardObservations(db, seed, 800); };
    };
    const Case cases[] = {
        {"empty database", [](const RecorderDatabase&) {}, std::nullopt, false},
        {"frames only", [](const RecorderDatabase& db) { db.insertFrame("a", kMidQuery, 0); }, std::nullopt,
         false},
        {"awkward day, seed 5", awkward(5), std::nullopt, true},
        {"awkward day, seed 41", awkward(41), std::nullopt, true},
        {"awkward day without its newest observations",
         [&awkward](const RecorderDatabase& db) {
             awkward(41)(db);
             db.exec(
                 "DELETE FROM observations WHERE timestamp >= (SELECT MAX(timestamp) - 600 FROM "
                 "observations)");
         },
         std::nullopt, true},
        {"a fraction before 1970 is cut towards zero",
         [](const RecorderDatabase& db) {
             db.insertObservation("a", std::nullopt, -1.5, "early");
             db.insertObservation("b", std::nullopt, -2.75, "earlier");
         },
         -1, true},
        {"a later frame does not count",
         [](const RecorderDatabase& db) {
             db.insertFrame("f", kMidQuery + 3600.0);
             db.insertObservation("a", "f", kMidQuery + 0.999, "work");
         },
         1775000001, true},
        {"awkward day deleted again",
         [&awkward](const RecorderDatabase& db) {
             awkward(5)(db);
             db.exec("DELETE FROM observations");
         },
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFilledDatabase(c.fill, [&c](const SQLiteReadConnection& connection) {
            SQLiteOperationalStatusQuery query(connection, kMidQuery);
            const std::optional<std::int64_t> alone = query.getLastObservationAt();
            EXPECT_EQ(alone, query.getOperationalMetrics().lastObservationAt);
            EXPECT_EQ(alone.has_value(), c.hasObservations);
            if (c.expected) {
                EXPECT_EQ(alone, c.expected);
            }
        });
    }
}

}  // namespace
}  // namespace orvalen::query

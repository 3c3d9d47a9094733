// ObservationTimelineSQLiteTests.cpp: the timeline reader over a database made with the real
// migrations. Its statement walks the time indexes in two arms; here it must return exactly the rows
// of the plain whole-table form (one LEFT JOIN filtered on COALESCE(frame time, own time)), on
// fixtures with missing frame rows, NULL frame ids, shared frames, and frame times that differ from
// observation times across window borders.
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>
#include <OrvalenTestSupport/AwkwardObservations.h>
#include <OrvalenSQLiteSupport/Statement.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecentWorkTimeline/ObservationTimeline.sqlite.adapter.h>
#include <RecentWorkTimeline/RecentWorkTimelineUseCase.h>

#include <gtest/gtest.h>

#include <random>

namespace orvalen::recentworktimeline {
namespace {

using sqlitesupport::DatabaseError;
using sqlitesupport::SQLiteReadConnection;
using testing::RecorderDatabase;
using testing::TemporaryHome;

// The reference: every observation joined with its frame, filtered on the combined time.
constexpr const char* kWholeTableSql = R"(
SELECT id, vlm_description, apps, image_path, frame_timestamp, entities_json FROM (
    SELECT o.id, o.vlm_description, o.apps, o.image_path,
           COALESCE(f.timestamp, o.timestamp) AS frame_timestamp,
           (SELECT json_group_array(json_object('kind', entity_kind, 'value', entity_value))
              FROM observation_entities WHERE observation_id = o.id) AS entities_json
    FROM observations o
    LEFT JOIN frames f ON o.frame_id = f.id
    WHERE COALESCE(f.timestamp, o.timestamp) >= ?
      AND COALESCE(f.timestamp, o.timestamp) <= ?
      AND o.vlm_description IS NOT NULL
      AND length(trim(o.vlm_description)) > 0
      AND (o.recording_id IS NULL OR o.recording_id = '')
    ORDER BY frame_timestamp DESC
    LIMIT ?
) AS eligible
ORDER BY frame_timestamp ASC)";

// The indexed form as it was before its second arm dropped a frame time test that cannot fail: the
// order it gives rows on the same instant is the order the reader keeps.
constexpr const char* kIndexedSqlBefore = R"(
SELECT id, vlm_description, apps, image_path, frame_timestamp,
       (SELECT json_group_array(json_object('kind', entity_kind, 'value', entity_value))
          FROM observation_entities WHERE observation_id = eligible.id) AS entities_json
FROM (
    SELECT o.id, o.vlm_description, o.apps, o.image_path, f.timestamp AS frame_timestamp
    FROM frames f JOIN observations o ON o.frame_id = f.id
    WHERE f.timestamp >= ?1 AND f.timestamp <= ?2
      AND o.vlm_description IS NOT NULL AND length(trim(o.vlm_description)) > 0
      AND (o.recording_id IS NULL OR o.recording_id = '')
    UNION ALL
    SELECT o.id, o.vlm_description, o.apps, o.image_path, o.timestamp AS frame_timestamp
    FROM observations o
    WHERE o.timestamp >= ?1 AND o.timestamp <= ?2
      AND NOT EXISTS (SELECT 1 FROM frames f WHERE f.id = o.frame_id AND f.timestamp IS NOT NULL)
      AND o.vlm_description IS NOT NULL AND length(trim(o.vlm_description)) > 0
      AND (o.recording_id IS NULL OR o.recording_id = '')
    ORDER BY frame_timestamp DESC
    LIMIT ?3
) AS eligible
ORDER BY frame_timestamp ASC)";

std::vector<TimelineObservation> reference(sqlite3* handle, double from, double to, int limit,
                                           const char* sql = kWholeTableSql) {
    sqlitesupport::Statement statement(handle, sql);
    statement.bindDouble(1, from);
    statement.bindDouble(2, to);
    statement.bindInt64(3, limit);
    std::vector<TimelineObservation> rows;
    while (statement.nextRow()) {
        rows.push_back({statement.columnText(0), statement.columnDouble(4), statement.columnText(1),
                        SQLiteReadConnection::parseJsonArray(statement.columnOptionalText(2).value_or("[]")),
                        statement.columnOptionalText(3), statement.columnOptionalText(5)});
    }
    return rows;
}

constexpr double kStart = 1775000000;

void fill(const RecorderDatabase& database) {
    database.exec("BEGIN");
    std::mt19937 random(7);
    std::uniform_real_distribution<double> day(0, 86400);
    std::uniform_real_distribution<double> shift(-900, 900);
    const char* descriptions[] = {"Editing", "Reading mail", "   ", nullptr, "Reviewing"};
    for (int i = 0; i < 600; ++i) {
        const std::string id = "o" + std::to_string(i);
        const double own = kStart + day(random);
        std::optional<std::string> frameId = "f" + std::to_string(i);
        switch (i % 10) {
            case 0:  // the frame row is gone
                break;
            case 1:  // no frame at all
                frameId = std::nullopt;
                break;
            case 2:  // shares the previous observation's frame
                frameId = "f" + std::to_string(i - 1);
                break;
            default:
                database.insertFrame(*frameId, own + shift(random));
        }
        const char* description = descriptions[random() % 5];
        const std::optional<std::string> text =
            description ? std::optional<std::string>(description) : std::nullopt;
        const std::optional<std::string> recording =
            i % 17 == 0 ? std::optional<std::string>("rec")
                        : (i % 13 == 0 ? std::optional<std::string>("") : std::nullopt);
        database.insertObservation(id, frameId, own, text, i % 11 == 0 ? "bad" : R"(["App"])",
                                   i % 3 ? std::optional<std::string>("/img/" + id) : std::nullopt,
                                   recording);
        if (i % 4 == 0) {
            database.insertEntity(id, "tool", "git");
            database.insertEntity(id, "app", std::to_string(i % 5));
        }
    }
    database.exec("COMMIT");
}

TEST(ObservationTimelineSQLite, ReturnsTheRowsOfTheWholeTableForm) {
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    fill(database);
    auto connection = std::make_shared<SQLiteReadConnection>(path);
    SQLiteObservationTimeline timeline(connection);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> instant(kStart - 3600, kStart + 90000);
    size_t compared = 0;
    for (int window = 0; window < 25; ++window) {
        double from = instant(random);
        double to = instant(random);
        if (window == 0) {
            from = kStart - 86400;
            to = kStart + 3 * 86400;
        }
        for (const int limit : {1, 7, 60, 5000}) {
            SCOPED_TRACE(std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(limit));
            const auto expected = reference(connection->handle(), from, to, limit);
            const auto actual = timeline.fetchTimeline(from, to, limit);
            EXPECT_EQ(actual, expected);
            compared += expected.size();
        }
    }
    EXPECT_GT(compared, 1000u) << "the windows must hold rows to compare";
}

TEST(ObservationTimelineSQLite, KeepsTheOrderOfRowsOnTheSameInstant) {
    // Many rows share an instant, frames are later than their observations, row ids do not follow
    // time and rows were deleted: the rows and their order, ties included, must stay as they were.
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    const testing::AwkwardObservations fixture = testing::fillAwkwardObservations(database, 29, 1200);
    auto connection = std::make_shared<SQLiteReadConnection>(path);
    SQLiteObservationTimeline timeline(connection);
    const std::vector<double>& instants = fixture.sharedInstants;
    std::vector<std::pair<double, double>> windows = {{fixture.start - 7200, fixture.end + 7200}};
    for (size_t i = 0; i + 1 < instants.size(); ++i) {
        windows.emplace_back(std::min(instants[i], instants[i + 1]), std::max(instants[i], instants[i + 1]));
    }
    size_t compared = 0;
    for (const auto& [from, to] : windows) {
        for (const int limit : {1, 7, 60, 5000}) {
            SCOPED_TRACE(std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(limit));
            const auto expected = reference(connection->handle(), from, to, limit, kIndexedSqlBefore);
            EXPECT_EQ(timeline.fetchTimeline(from, to, limit), expected);
            compared += expected.size();
        }
    }
    EXPECT_GT(compared, 2000u) << "the windows must hold rows to compare";
}

TEST(ObservationTimelineSQLite, BuildsMomentsAndReportsALockedDatabase) {
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    // A rollback journal lets a writer lock readers out after they have opened.
    database.exec("PRAGMA journal_mode = DELETE");
    database.insertFrame("f1", kStart + 5);
    database.insertObservation("a", "f1", kStart + 400, "Editing", R"(["Code","code"])", "/img/a");
    database.insertEntity("a", "tool", "git");
    auto connection = std::make_shared<SQLiteReadConnection>(path);
    SQLiteObservationTimeline timeline(connection);
    const auto moments = RecentWorkTimelineUseCase(timeline, 300).execute(kStart, kStart + 600);
    ASSERT_EQ(moments.size(), 1u);
    EXPECT_EQ(moments[0].bucketStart, 1774999800);  // kStart + 5 falls in the bucket from 09:30
    EXPECT_EQ(moments[0].representative.apps, (std::vector<std::string>{"Code", "code"}));
    EXPECT_EQ(moments[0].representative.imagePath, "/img/a");
    EXPECT_EQ(moments[0].topEntities, (std::vector<EntityCount>{{"tool", "git", 1}}));

    database.exec("BEGIN EXCLUSIVE");
    try {
        timeline.fetchTimeline(kStart, kStart + 600, 10);
        FAIL() << "read a locked database";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::locked);
        EXPECT_EQ(std::string(error.what()), "Database is locked by the recorder. Try again in a moment.");
    }
}

}  // namespace
}  // namespace orvalen::recentworktimeline

// StoreCrashTests.cpp: a writer killed with SIGKILL in the middle of a stream of observation batches
// leaves a sound database: integrity_check passes, the full-text index matches its table, every
// batch is all or nothing, and every batch reported committed survived the kill.
#include "StoreTestDatabase.h"

#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

namespace orvalen::store {
namespace {

using orvalen::testing::ChildProcess;
using testing::MigratedDatabase;
using testing::RawDatabase;

// The last batch number the writer reported as committed, or 0.
long lastCommitted(const std::string& output) {
    long last = 0;
    const std::regex line(R"(committed (\d+)\n)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator();
         ++it) {
        last = std::stol((*it)[1]);
    }
    return last;
}

TEST(StoreCrashSlow, KilledWriterLeavesWholeBatchesAndAConsistentIndex) {
    MigratedDatabase database;
    const std::string writer = (executablePath().parent_path() / "ObservationBatchWriter").string();
    long nextBatch = 1;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long target = nextBatch + 20 * round;  // kill at a different point each round
        ChildProcess child({writer, database.path(), std::to_string(nextBatch)});
        ASSERT_TRUE(
            child.waitForOutput("committed " + std::to_string(target) + "\n", std::chrono::seconds(60)))
            << child.standardOutputSoFar();
        child.signal(SIGKILL);
        const auto exit = child.waitFor(std::chrono::seconds(10));
        ASSERT_TRUE(exit.has_value());
        ASSERT_FALSE(exit->exited);
        const long committed = lastCommitted(exit->standardOutput);
        ASSERT_GE(committed, target);

        RawDatabase db(database.path());
        EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
        EXPECT_NO_THROW(
            db.exec("INSERT INTO observations_fts(observations_fts, rank) VALUES('integrity-check', 1)"));
        EXPECT_EQ(
            db.text("SELECT COUNT(*) FROM (SELECT activity_type FROM observations GROUP BY activity_type "
                    "HAVING COUNT(*) != 5)"),
            "0")
            << "a batch was written in part";
        const std::int64_t batches = db.integer("SELECT COUNT(DISTINCT activity_type) FROM observations");
        EXPECT_GE(batches, committed);      // nothing reported committed was lost
        EXPECT_LE(batches, committed + 1);  // at most the batch in flight landed after its last report
        const std::int64_t rows = db.integer("SELECT COUNT(*) FROM observations");
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observations_fts WHERE observations_fts MATCH 'working'"),
                  rows);
        EXPECT_EQ(
            db.column("SELECT o.id FROM observations o JOIN observations_fts fts ON fts.rowid = o.rowid "
                      "WHERE observations_fts MATCH 'marker" +
                      std::to_string(committed) + "n3'"),
            *db.text("SELECT id FROM observations WHERE frame_id = 'B" + std::to_string(committed) + "-3'"));
        nextBatch = batches + 1;
    }
}

}  // namespace
}  // namespace orvalen::store

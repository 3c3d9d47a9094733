// QueriesAfterACrashTests.cpp: the real orvalen-query right after a writer's crash, when no recorder
// runs. The writer is killed (SIGKILL) with 2 GB in its write-ahead log, never checkpointed; then 50
// query tools start at once, as several agents ask. The first to read finds no connection open and
// rebuilds the log's index from the whole log (SQLite's WAL recovery, about 1.2 s for this log on
// the test machine), holding the index meanwhile; the others are told SQLITE_BUSY_RECOVERY once
// their 1000 ms busy timeout has passed. They now wait that out and answer. Before, most of them
// answered "Database is locked by the recorder": with 1.0 GB of log all 50 answered, with 1.6 GB 49
// of 50 did not (the log of about 500,000 observations), on the test machine.
#include "QueryToolRun.h"

#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvalen::query::testing {
namespace {

using namespace std::chrono_literals;
using orvalen::testing::ChildProcess;
using orvalen::testing::TemporaryHome;

constexpr int kQueries = 50;
constexpr const char* kLogMegabytes = "2000";

std::string besideTheTests(const char* program) {
    return (executablePath().parent_path() / program).string();
}

TEST(QueriesAfterACrashSlow, FiftyQueriesAtOnceAfterAWriterWasKilledAllAnswer) {
    const TemporaryHome home;
    const std::filesystem::path database = databasePath(home);
    ChildProcess writer({besideTheTests("DatabaseWriter"), "fill", database.string(), kLogMegabytes});
    ASSERT_TRUE(writer.waitForOutput("filled\n", 120s)) << writer.standardErrorSoFar();
    writer.signal(SIGKILL);
    ASSERT_TRUE(writer.waitFor(10s));
    ASSERT_GT(std::filesystem::file_size(database.string() + "-wal"), 1'900'000'000U)
        << "the log is left as the writer's crash left it";

    std::vector<std::unique_ptr<ChildProcess>> queries;
    for (int i = 0; i < kQueries; ++i) {
        queries.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{besideTheTests("orvalen-query"), "today"}, Environment{{"TZ", "UTC"}}));
    }
    int answered = 0;
    std::map<std::string, int> failures;
    for (const std::unique_ptr<ChildProcess>& query : queries) {
        const auto exit = query->waitFor(120s);
        ASSERT_TRUE(exit) << "a query did not end";
        const nlohmann::json reply = nlohmann::json::parse(exit->standardOutput, nullptr, false);
        if (reply.is_object() && reply["ok"] == true) {
            ++answered;
        } else {
            ++failures[reply.is_object() ? reply["error"].dump()
                                         : exit->standardOutput + exit->standardError];
        }
    }
    EXPECT_EQ(answered, kQueries) << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace orvalen::query::testing

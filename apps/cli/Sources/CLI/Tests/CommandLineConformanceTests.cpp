// CommandLineConformanceTests.cpp: the real orvalen-query against real databases: the fixed texts,
// every error code with its message, and the database refusals (missing, old, not a database,
// empty, locked), each with the envelope's shape and exit status.
#include "QueryToolRun.h"

#include <Lib/ObservationSearch.sqlite.adapter.h>
#include <Lib/UsageText.h>
#include <OrvalenFoundation/BuildStamp.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>

#include <gtest/gtest.h>

namespace orvalen::query::testing {
namespace {

using orvalen::testing::RecorderDatabase;
using orvalen::testing::TemporaryHome;

TEST(QueryToolTexts, UsageVersionAndManifestAreExact) {
    const TemporaryHome home;
    for (const auto& args :
         {std::vector<std::string>{"--version"}, {"-v"}, {"version"}, {"search", "foo", "--version"}}) {
        const QueryRun run = runQuery(args);
        EXPECT_EQ(run.exitCode, 0);
        // The same stamp the recorder logs: this build's version and commit.
        EXPECT_EQ(run.standardOutput, std::string("orvalen-query 0.6.6-beta (") + buildCommit() + ")\n");
        EXPECT_EQ(run.standardError, "");
    }
    for (const auto& args : {std::vector<std::string>{"--help"},
                             {"-h"},
                             {"help"},
                             {"-h", "--json"},
                             {"help", "--json"},
                             {"status", "--help"}}) {
        const QueryRun run = runQuery(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(run.standardError, kUsageText);
        EXPECT_TRUE(
            run.standardError.starts_with("orvalen-query \xE2\x80\x94 Agent-native work memory interface\n"));
        EXPECT_TRUE(run.standardError.ends_with("non-zero on failure."));
        // How to search for a phrase and for a prefix.
        EXPECT_NE(run.standardError.find("search '\"build failed\"'"), std::string::npos);
        EXPECT_NE(run.standardError.find("search 'migrat*'"), std::string::npos);
    }
    for (const auto& args : {std::vector<std::string>{"--help", "--json"}, {"--json", "today", "--help"}}) {
        const QueryRun run = runQuery(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.standardOutput, kCommandManifest);
        EXPECT_TRUE(run.reply.is_object()) << "the manifest is JSON too";
        EXPECT_EQ(run.reply["commands"].size(), 10u);
        EXPECT_EQ(run.reply["commands"][6]["name"], "search");
    }
    EXPECT_TRUE(std::string(kCommandManifest).ends_with("  ]\n}\n"));
}

TEST(QueryToolErrors, ArgumentErrorsCarryTheirCodes) {
    const TemporaryHome home;
    RecorderDatabase database(databasePath(home));
    const std::string rangeUsage = "Usage: range --from 2026-04-01 --to 2026-04-07";
    const std::string missingKeyword =
        "Missing keyword. Usage: orvalen-query search <keyword> [--app <name>] [--since <duration>] "
        "[--from YYYY-MM-DD] [--to YYYY-MM-DD] [--latest] [--limit N] [--compact]";
    const struct {
        std::vector<std::string> args;
        const char* code;
        std::string message;
    } cases[] = {
        {{"foo"}, "INVALID_TIME_RANGE", "Unrecognized command 'foo'. Use --help for usage."},
        {{"-x"}, "INVALID_TIME_RANGE", "Unrecognized command '-x'. Use --help for usage."},
        {{"recent", "--since", "--json"},
         "INVALID_TIME_RANGE",
         "'recent' requires --since <duration>. Usage: recent --since 2h"},
        {{"range", "--to", "x"}, "INVALID_TIME_RANGE", "'range' requires --from flag. " + rangeUsage},
        {{"range", "--from", "x"}, "INVALID_TIME_RANGE", "'range' requires --to flag. " + rangeUsage},
        {{"range", "--from", "a", "--to", "b"},
         "INVALID_TIME_RANGE",
         "Cannot parse --from date 'a'. Use ISO 8601 or yyyy-MM-dd format."},
        {{"range", "--from", "2026-04-01", "--to", "b"},
         "INVALID_TIME_RANGE",
         "Cannot parse --to date 'b'. Use ISO 8601 or yyyy-MM-dd format."},
        {{"range", "--from", "2026-04-01T10:00:00Z", "--to", "2026-04-01T10:00:00Z"},
         "INVALID_TIME_RANGE",
         "--from must be before --to"},
        {{"recent", "--since", "90s"}, "INVALID_TIME_RANGE", "Unknown duration unit 's'. Use m, h, d, or w."},
        {{"recent", "--since", "h"},
         "INVALID_TIME_RANGE",
         "Invalid duration format 'h'. Use e.g. 2h, 30m, 1d, 1w"},
        {{"recent", "--since", "2hours"},
         "INVALID_TIME_RANGE",
         "Invalid duration value in '2hours'. Numeric prefix required."},
        {{"recent", "--since", "1e309h"},
         "INVALID_TIME_RANGE",
         "Invalid duration value in '1e309h'. Numeric prefix required."},
        {{"entities", "--since", "2x"},
         "INVALID_TIME_RANGE",
         "Unknown duration unit 'x'. Use m, h, d, or w."},
        {{"search"}, "INVALID_TIME_RANGE", missingKeyword},
        {{"search", "foo", "--json"}, "UNKNOWN_ERROR", "Unknown flag '--json'."},
        {{"search", "foo", "--limit"}, "UNKNOWN_ERROR", "Missing value for --limit."},
        {{"search", "foo", "--from", "2026-04-08", "--to", "2026-04-07"},
         "INVALID_TIME_RANGE",
         "--from must be before or equal to --to"},
        // A blank keyword is a missing one; an FTS5 query that FTS5 refuses says how to write one.
        {{"search", ""}, "INVALID_TIME_RANGE", missingKeyword},
        {{"search", " \t "}, "INVALID_TIME_RANGE", missingKeyword},
        {{"search", "build NOT"},
         "UNKNOWN_ERROR",
         std::string("Invalid search syntax (fts5: syntax error near \"\"). ") +
             SQLiteObservationSearch::kSyntaxHelp},
    };
    for (const auto& c : cases) {
        const QueryRun run = runEnvelope(c.args);
        EXPECT_EQ(run.reply["error"]["code"], c.code) << c.message;
        EXPECT_EQ(run.reply["error"]["message"], c.message);
    }
}

TEST(QueryToolErrors, DatabaseRefusals) {
    const TemporaryHome home;
    const auto path = databasePath(home);

    QueryRun run = runEnvelope({"today"});
    EXPECT_EQ(run.reply["error"]["code"], "DB_NOT_FOUND");
    EXPECT_EQ(run.reply["error"]["message"], "Database not found at " + path.string());
    EXPECT_FALSE(std::filesystem::exists(home.orvalenFolder())) << "the tool created something";
    // The database is opened before the window is read: a missing file wins over a bad duration.
    EXPECT_EQ(runEnvelope({"recent", "--since", "9x"}).reply["error"]["code"], "DB_NOT_FOUND");

    home.writeFile(".orvalen/orvalen.db", "");
    for (const char* command : {"search", "entities", "last-active-day"}) {
        EXPECT_EQ(runEnvelope({command, "x"}).reply["error"]["code"], "SCHEMA_MISMATCH") << command;
    }
    run = runEnvelope({"today"});
    EXPECT_EQ(run.reply["error"]["code"], "SCHEMA_MISMATCH");
    EXPECT_EQ(run.reply["error"]["message"], "Database schema version 0, expected >= 24");
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << "an empty file must stay empty";
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));

    home.writeFile(".orvalen/orvalen.db", std::string(4096, 'x'));
    run = runEnvelope({"yesterday"});
    EXPECT_EQ(run.reply["error"]["code"], "UNKNOWN_ERROR");
    EXPECT_EQ(run.reply["error"]["message"], "file is not a database");

    std::filesystem::remove(path);
    RecorderDatabase database(path);
    database.setUserVersion(23);
    run = runEnvelope({"search", "foo"});
    EXPECT_EQ(run.reply["error"]["code"], "SCHEMA_MISMATCH");
    EXPECT_EQ(run.reply["error"]["message"], "Database schema version 23, expected >= 24");
    database.setUserVersion(25);
    EXPECT_EQ(runEnvelope({"today"}).reply["ok"], true);
}

// A database another process keeps locked: "locked by the recorder" where that process is the running
// recorder (its instance lock file names it, and it runs the recorder's program), else the program
// that holds it, named.
TEST(QueryToolErrors, ALockedDatabaseNamesWhatHoldsIt) {
    const TemporaryHome home;
    const std::string writer = (executablePath().parent_path() / "DatabaseWriter").string();
    // The writer under the recorder's program name, as the kernel keeps a program's name.
    const std::filesystem::path asRecorder = home.path() / "orvalen";
    std::filesystem::create_symlink(writer, asRecorder);
    const struct {
        const char* name;
        std::string program;
        bool namedInTheLockFile;
        std::string message;  // "<process>" stands for the holder's process id
    } cases[] = {
        {"the running recorder", asRecorder.string(), true,
         "Database is locked by the recorder. Try again in a moment."},
        {"another program", writer, false,
         "Database is locked by DatabaseWriter (process <process>), not by the recorder (the recorder is "
         "not running). Try again once it is done."},
        {"another program, the recorder's lock file naming one that ended", writer, true,
         "Database is locked by DatabaseWriter (process <process>), not by the recorder (the recorder is "
         "not running). Try again once it is done."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home.orvalenFolder());
        orvalen::testing::ChildProcess holder({c.program, "hold", databasePath(home).string()});
        ASSERT_TRUE(holder.waitForOutput("holding\n", std::chrono::seconds(20)))
            << holder.standardErrorSoFar();
        // The recorder writes its process id into its lock file; one that has ended leaves it there.
        const pid_t named = c.program == writer ? 999'999 : holder.pid();
        if (c.namedInTheLockFile) {
            home.writeFile(".orvalen/recorder.lock", std::to_string(named) + "\n");
        }
        std::string message = c.message;
        if (const auto at = message.find("<process>"); at != std::string::npos) {
            message.replace(at, 9, std::to_string(holder.pid()));
        }
        for (const char* command : {"today", "last-active-day"}) {
            SCOPED_TRACE(command);
            const QueryRun run = runEnvelope({command});
            EXPECT_EQ(run.reply["error"]["code"], "DB_LOCKED");
            EXPECT_EQ(run.reply["error"]["message"], message);
        }
    }
}

TEST(QueryToolErrors, AFailedWriteEndsWithStatusOne) {
    const TemporaryHome home;
    RecorderDatabase database(databasePath(home));
    const std::string tool = (executablePath().parent_path() / "orvalen-query").string();
    orvalen::testing::ChildProcess child({"/bin/sh", "-c", "exec \"$0\" today >/dev/full", tool});
    const auto exit = child.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(exit && exit->exited);
    EXPECT_EQ(exit->code, 1);
    EXPECT_EQ(exit->standardError, "Failed to serialize JSON\n");
}

}  // namespace
}  // namespace orvalen::query::testing

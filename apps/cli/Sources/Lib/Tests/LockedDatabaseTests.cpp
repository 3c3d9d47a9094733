// LockedDatabaseTests.cpp: what the query tool says of a locked database, from what it found: the
// recorder's words only where the recorder runs and holds it (or nothing else can be told), else
// what holds it; and the holders read from a /proc the test plays, for the database's own files.
#include <Lib/LockedDatabase.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace orvalen::query {
namespace {

using Hold = sqlitesupport::DatabaseError::Hold;

TEST(LockedDatabase, TheRecorderIsNamedOnlyWhereItRunsAndHoldsTheDatabase) {
    const std::string recorder = "Database is locked by the recorder. Try again in a moment.";
    const std::vector<DatabaseLockHolder> sqliteShell = {{4242, "sqlite3"}};
    const struct {
        const char* name;
        LockedDatabase locked;
        std::string message;
    } cases[] = {
        {"the recorder holds it", {Hold::lock, 77, {{77, "orvalen"}}}, recorder},
        {"the recorder runs and no holder can be told", {Hold::lock, 77, {}}, recorder},
        {"the recorder recovers its own log at its start",
         {Hold::logRecovery, 77, {{77, "orvalen"}, {80, "orvalen-query"}}},
         recorder},
        {"the recorder runs, another program holds it",
         {Hold::lock, 77, sqliteShell},
         "Database is locked by sqlite3 (process 4242), not by the recorder. Try again once it is done."},
        {"no recorder, another program holds it",
         {Hold::lock, std::nullopt, sqliteShell},
         "Database is locked by sqlite3 (process 4242), not by the recorder (the recorder is not running). "
         "Try "
         "again once it is done."},
        {"no recorder, many hold it",
         {Hold::lock, std::nullopt, {{1, "a"}, {2, ""}, {3, "c"}, {4, "d"}, {5, "e"}}},
         "Database is locked by a (process 1), a program (process 2), c (process 3) and 2 more, not by the "
         "recorder (the recorder is not running). Try again once it is done."},
        {"no recorder, nothing to tell",
         {Hold::lock, std::nullopt, {}},
         "Database is locked by another program, not by the recorder (the recorder is not running). Try "
         "again "
         "in a moment."},
        {"no recorder, another reader rebuilds the log's index",
         {Hold::logRecovery, std::nullopt, {{80, "orvalen-query"}}},
         "Database is busy: another reader is rebuilding the index of the write-ahead log that the recorder "
         "left when it stopped without closing the database, which reads the whole log (the recorder is not "
         "running). Try again in a moment."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lockedDatabaseMessage(c.locked), c.message);
    }
}

// The device and inode of `file` as /proc/locks writes them.
std::string lockKeyOf(const std::filesystem::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x:", major(status.st_dev), minor(status.st_dev));
    return device + std::to_string(status.st_ino);
}

TEST(LockedDatabase, TheHoldersAreTheOtherProcessesWithLocksOnTheDatabasesFiles) {
    const testing::TemporaryHome home;
    const std::filesystem::path database = home.writeFile(".orvalen/orvalen.db", "");
    const std::filesystem::path shm = home.writeFile(".orvalen/orvalen.db-shm", "");
    const std::filesystem::path other = home.writeFile("other.db", "");
    const std::string self = std::to_string(::getpid());
    home.writeFile("proc/locks", "1: POSIX  ADVISORY  READ 4242 " + lockKeyOf(shm) + " 128 128\n" +
                                     "1: -> POSIX  ADVISORY  WRITE 4343 " + lockKeyOf(database) +
                                     " 1073741824 1073741824\n" + "2: POSIX  ADVISORY  WRITE " + self + " " +
                                     lockKeyOf(database) + " 0 EOF\n" + "3: FLOCK  ADVISORY  WRITE 4444 " +
                                     lockKeyOf(other) + " 0 EOF\n" + "4: POSIX  ADVISORY  READ 4242 " +
                                     lockKeyOf(database) + " 0 EOF\n" + "5: OFDLCK ADVISORY  READ -1 " +
                                     lockKeyOf(database) + " 0 EOF\n");
    home.writeFile("proc/4242/comm", "sqlite3\n");
    EXPECT_EQ(databaseLockHolders(database, home.path() / "proc"),
              (std::vector<DatabaseLockHolder>{{4242, "sqlite3"}, {4343, ""}}))
        << "a waiter counts, this process, another file and a lock of no process do not";
    EXPECT_TRUE(databaseLockHolders(home.path() / "none.db", home.path() / "proc").empty());
    EXPECT_TRUE(databaseLockHolders(database, home.path() / "no-proc").empty());
}

}  // namespace
}  // namespace orvalen::query

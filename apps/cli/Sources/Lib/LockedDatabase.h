// LockedDatabase.h: what the query tool says when the database stayed locked. "Database is locked by
// the recorder" only while the recorder runs (the process its instance lock file names is the
// recorder) and holds a lock on the database, or none can be told; otherwise what holds it: another
// reader rebuilding the index of the write-ahead log that a recorder left when it stopped without
// closing the database (SQLite's WAL recovery), or the programs the kernel says hold locks on the
// database's files (/proc/locks: SQLite's locks are POSIX record locks, each with its process).
// Linux. Any thread.
#pragma once

#include <OrvalenSQLiteSupport/DatabaseError.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::query {

// A process that holds a lock on one of the database's files.
struct DatabaseLockHolder {
    long process = 0;
    std::string program;  // its name as the kernel keeps it (/proc/<pid>/comm), or "" when gone
    friend bool operator==(const DatabaseLockHolder&, const DatabaseLockHolder&) = default;
};

// What the query tool found when the database stayed locked.
struct LockedDatabase {
    sqlitesupport::DatabaseError::Hold hold = sqlitesupport::DatabaseError::Hold::lock;
    std::optional<long> recorder;             // the running recorder's process, none when none runs
    std::vector<DatabaseLockHolder> holders;  // other processes than this one, in process order
};

// The message of the error envelope.
std::string lockedDatabaseMessage(const LockedDatabase& locked);

// The processes other than this one that hold locks on `database`, its -wal or its -shm, as
// `proc` (/proc on a real system) lists them; empty when none does or the list cannot be read.
std::vector<DatabaseLockHolder> databaseLockHolders(const std::filesystem::path& database,
                                                    const std::filesystem::path& proc = "/proc");

// Looks at the database at `database` (the recorder's beside it) after `error` said it is locked.
LockedDatabase lookAtLockedDatabase(const sqlitesupport::DatabaseError& error,
                                    const std::filesystem::path& database,
                                    const std::filesystem::path& proc = "/proc");

}  // namespace orvalen::query

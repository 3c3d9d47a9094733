// LockedDatabase.cpp: the words, and /proc/locks read for the database's three files.
#include "LockedDatabase.h"

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenStatusFiles/RecorderLiveness.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace orvalen::query {

namespace {

using sqlitesupport::DatabaseError;

// How many holders the message names; the rest are counted.
constexpr std::size_t kHoldersNamed = 3;

std::string holderWords(const DatabaseLockHolder& holder) {
    return (holder.program.empty() ? std::string("a program") : holder.program) + " (process " +
           std::to_string(holder.process) + ")";
}

std::string holdersWords(const std::vector<DatabaseLockHolder>& holders) {
    std::string words;
    for (std::size_t i = 0; i < holders.size() && i < kHoldersNamed; ++i) {
        words += (i == 0 ? "" : ", ") + holderWords(holders[i]);
    }
    if (holders.size() > kHoldersNamed) {
        words += " and " + std::to_string(holders.size() - kHoldersNamed) + " more";
    }
    return words;
}

// The device and inode of a file as /proc/locks writes them ("fd:01:1234567"), or none.
std::optional<std::string> lockKey(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return std::nullopt;
    }
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x:", major(status.st_dev), minor(status.st_dev));
    return device + std::to_string(status.st_ino);
}

}  // namespace

std::string lockedDatabaseMessage(const LockedDatabase& locked) {
    const bool recorderHolds =
        locked.recorder &&
        (locked.holders.empty() ||
         std::any_of(locked.holders.begin(), locked.holders.end(),
                     [&](const DatabaseLockHolder& holder) { return holder.process == *locked.recorder; }));
    if (recorderHolds) {
        return DatabaseError::kLockedMessage;
    }
    const std::string recorderWords = locked.recorder ? "" : " (the recorder is not running)";
    if (locked.hold == DatabaseError::Hold::logRecovery) {
        return "Database is busy: another reader is rebuilding the index of the write-ahead log that the "
               "recorder left when it stopped without closing the database, which reads the whole log" +
               recorderWords + ". Try again in a moment.";
    }
    if (!locked.holders.empty()) {
        return "Database is locked by " + holdersWords(locked.holders) + ", not by the recorder" +
               recorderWords + ". Try again once it is done.";
    }
    return "Database is locked by another program, not by the recorder" + recorderWords +
           ". Try again in a moment.";
}

std::vector<DatabaseLockHolder> databaseLockHolders(const std::filesystem::path& database,
                                                    const std::filesystem::path& proc) {
    std::set<std::string> keys;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (const std::optional<std::string> key = lockKey(database.string() + suffix)) {
            keys.insert(*key);
        }
    }
    const std::optional<std::string> table = readFileContents(proc / "locks");
    if (keys.empty() || !table) {
        return {};
    }
    // "1: POSIX  ADVISORY  READ 4242 fd:01:1234567 128 128", a waiter's line with "->" after the number.
    std::set<long> processes;
    std::istringstream lines(*table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number;
        std::string kind;
        std::string mode;
        std::string access;
        long process = 0;
        std::string key;
        fields >> number >> kind;
        if (kind == "->") {
            fields >> kind;
        }
        if (fields >> mode >> access >> process >> key && process > 0 && process != ::getpid() &&
            keys.contains(key)) {
            processes.insert(process);
        }
    }
    std::vector<DatabaseLockHolder> holders;
    for (const long process : processes) {
        std::ifstream comm(proc / std::to_string(process) / "comm");
        std::string program;
        std::getline(comm, program);
        holders.push_back({process, program});
    }
    return holders;
}

LockedDatabase lookAtLockedDatabase(const DatabaseError& error, const std::filesystem::path& database,
                                    const std::filesystem::path& proc) {
    return {error.hold(), statusfiles::runningRecorderProcess(database.parent_path(), proc),
            databaseLockHolders(database, proc)};
}

}  // namespace orvalen::query

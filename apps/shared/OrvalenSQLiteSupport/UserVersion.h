// UserVersion.h: reading PRAGMA user_version, the schema version that the migration runner raises
// after each applied file and that every connection checks before it serves. Each caller turns the
// outcomes into its own errors and texts.
#pragma once

#include <cstdint>
#include <string>

#include <sqlite3.h>

namespace orvalen::sqlitesupport {

struct UserVersion {
    enum class Outcome { value, prepareFailed, noRow } outcome = Outcome::value;
    std::int32_t version = 0;  // Outcome::value only
    std::string message;       // prepareFailed and noRow: SQLite's message
    int resultCode = 0;        // prepareFailed and noRow: the failing call's result code
};

// The statement is finalised before this returns.
UserVersion readUserVersion(sqlite3* handle);

}  // namespace orvalen::sqlitesupport

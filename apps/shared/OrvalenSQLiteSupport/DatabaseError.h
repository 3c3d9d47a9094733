// DatabaseError.h: the one error of every reader built on SQLiteReadConnection. The carried text
// is the whole message shown to the user; the query tool maps each kind onto its own error codes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvalen::sqlitesupport {

class DatabaseError : public std::runtime_error {
public:
    enum class Kind { notFound, connectionFailed, schemaMismatch, queryFailed, locked };
    // What kept a locked database busy: another connection's lock, or the rebuilding of the
    // write-ahead log's index that the first reader after a writer's crash does (SQLite's WAL
    // recovery, SQLITE_BUSY_RECOVERY), which outlasted the wait for it.
    enum class Hold { lock, logRecovery };

    static DatabaseError notFound(const std::string& path) {
        return DatabaseError(Kind::notFound, "Database not found at " + path);
    }
    static DatabaseError connectionFailed(const std::string& message) {
        return DatabaseError(Kind::connectionFailed, message);
    }
    static DatabaseError schemaMismatch(std::int32_t current, std::int32_t expected) {
        DatabaseError error(Kind::schemaMismatch, "Database schema version " + std::to_string(current) +
                                                      ", expected >= " + std::to_string(expected));
        error.current_ = current;
        error.expected_ = expected;
        return error;
    }
    static DatabaseError queryFailed(const std::string& message) {
        return DatabaseError(Kind::queryFailed, message);
    }
    static DatabaseError locked(Hold hold = Hold::lock) {
        DatabaseError error(Kind::locked, kLockedMessage);
        error.hold_ = hold;
        return error;
    }

    Kind kind() const { return kind_; }
    // Only meaningful for locked.
    Hold hold() const { return hold_; }
    // Only meaningful for schemaMismatch: the version found and the version readers require.
    std::int32_t currentVersion() const { return current_; }
    std::int32_t expectedVersion() const { return expected_; }

    static constexpr const char* kLockedMessage =
        "Database is locked by the recorder. Try again in a moment.";

private:
    DatabaseError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
    Hold hold_ = Hold::lock;
    std::int32_t current_ = 0;
    std::int32_t expected_ = 0;
};

}  // namespace orvalen::sqlitesupport

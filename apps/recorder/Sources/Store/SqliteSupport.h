// SqliteSupport.h: the small layer over SQLite's C interface that the stores and the migration runner
// share: statements that finalise themselves, transient text binding, SQLite's message for a failure
// ("unknown" when it has none), and the connection every store opens (its folder created, WAL,
// synchronous NORMAL, foreign keys on, a 5000 ms busy timeout). Each caller turns the result codes
// into its own error type and texts; nothing here throws except the file system's errors.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::store::sqlite {

// SQLite's message for the connection's last failure, or "unknown" without a connection.
std::string errorMessage(sqlite3* handle);

// Runs SQL text (any number of statements, rows discarded). Returns SQLite's result code; on failure
// `message` receives SQLite's message, or "unknown" when it gave none.
int execute(sqlite3* handle, const char* sql, std::string& message);

// "?, ?, ?" for count 3.
std::string placeholders(std::size_t count);

// A prepared statement, finalised when it goes out of scope or by finalize().
class Statement {
public:
    Statement() = default;
    ~Statement() { finalize(); }
    Statement(Statement&& other) noexcept : statement_(other.statement_) { other.statement_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares the NUL-terminated `sql`; returns SQLite's result code. On failure the statement
    // stays empty and the connection holds the message.
    int prepare(sqlite3* handle, const char* sql);
    bool isPrepared() const { return statement_ != nullptr; }
    void finalize();
    void reset();

    // Parameters count from 1. Texts are copied by SQLite at once (transient).
    void bindText(int index, std::string_view text);
    void bindInt64(int index, std::int64_t value);
    void bindDouble(int index, double value);
    void bindNull(int index);

    int step();

    // Columns count from 0. A NULL text reads as empty (columnText) or nullopt (columnOptionalText).
    std::string columnText(int index) const;
    std::optional<std::string> columnOptionalText(int index) const;
    std::int64_t columnInt64(int index) const;
    double columnDouble(int index) const;
    bool columnIsNull(int index) const;

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Prepares `sql`, lets `bind` fill its parameters and steps it once. Returns SQLITE_DONE on success,
// otherwise the failing result code with SQLite's message in `message`. The statement is finalised.
int runOnce(sqlite3* handle, const char* sql, const std::function<void(Statement&)>& bind,
            std::string& message);

// "ROLLBACK", its own failure ignored: used while another error is being reported.
void rollbackQuietly(sqlite3* handle);

// "COMMIT"; when it fails, "ROLLBACK" too, so the open transaction does not make every later BEGIN
// on the connection fail. Returns the commit's result code, with SQLite's message in `message`.
int commitOrRollback(sqlite3* handle, std::string& message);

// Why opening a store's connection failed, for the store to turn into its own error.
struct OpenFailure {
    enum class Stage { open, pragma } stage = Stage::open;
    std::string message;  // SQLite's, or "unknown"
};

// Creates the folder holding `path` (a failure throws std::filesystem::filesystem_error), opens the
// file read-write (created if missing) and sets the four pragmas. Returns the connection, or nullptr
// with `failure` filled; a half-opened connection is closed before returning.
sqlite3* openStoreConnection(const std::filesystem::path& path, OpenFailure& failure);

// The result of reading PRAGMA user_version.
struct UserVersion {
    enum class Outcome { value, prepareFailed, noRow } outcome = Outcome::value;
    std::int32_t version = 0;  // Outcome::value only
    std::string message;       // prepareFailed: SQLite's message
    int resultCode = 0;        // noRow: the step's result code
};
UserVersion readUserVersion(sqlite3* handle);

}  // namespace orvalen::store::sqlite

// Statement.h: the one thin layer over SQLite's C interface that every database user shares: the
// recorder's stores and migration runner, the read-only connection, the shared timeline and the
// query tool's queries. A Statement finalises itself; texts are bound transient (SQLite copies them
// at once, so the caller's buffer may go); SQL texts are NUL-terminated and passed with length -1.
//
// Failures come back in two forms, for two kinds of caller. prepare() and step() return SQLite's
// result codes: the recorder's stores turn them into their own errors and texts. The preparing
// constructor and nextRow() throw DatabaseError: the readers report a busy database as "locked".
// One thread at a time per statement, like its connection.
#pragma once

#include <OrvalenSQLiteSupport/DatabaseError.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace orvalen::sqlitesupport {

// SQLite's message for the connection's last failure, or "unknown" when there is none.
std::string errorMessage(sqlite3* handle);

// Runs SQL text (any number of statements), discarding rows. Returns SQLite's result code; on
// failure `message` receives SQLite's message, or "unknown" when it gave none.
int execute(sqlite3* handle, const char* sql, std::string& message);

// "?, ?, ?" for count 3: the parameters of an IN list.
std::string placeholders(std::size_t count);

// Whether a result code says that another connection holds a lock (busy or locked).
bool isBusy(int resultCode);

// The readers' error for a failed result code: busy or locked is DatabaseError::locked(), anything
// else queryFailed with SQLite's message.
DatabaseError stepError(sqlite3* handle, int resultCode);

class Statement {
public:
    Statement() = default;  // empty until prepare()
    // For readers: prepares `sql`, or throws stepError() of the preparation.
    Statement(sqlite3* handle, const char* sql);
    Statement(sqlite3* handle, const std::string& sql) : Statement(handle, sql.c_str()) {}
    ~Statement() { finalize(); }
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares `sql` in place of any earlier statement; returns SQLite's result code. On failure the
    // statement stays empty and the connection holds the message.
    int prepare(sqlite3* handle, const char* sql);
    bool isPrepared() const { return statement_ != nullptr; }
    // Finalises now, for example before its connection is closed.
    void finalize();
    // Back to before the first step, with every parameter cleared.
    void reset();

    // Parameters count from 1.
    void bindText(int index, std::string_view text);
    void bindInt64(int index, std::int64_t value);
    void bindDouble(int index, double value);
    void bindNull(int index);
    // A pointer handed to an SQL function that asks for this type (FTS5's "fts5_api_ptr"); `type`
    // must outlive the statement, as a string literal does.
    void bindPointer(int index, void* pointer, const char* type);

    // SQLite's result code: SQLITE_ROW, SQLITE_DONE or a failure.
    int step();
    // For readers: true for a row, false when done; throws stepError() otherwise.
    bool nextRow();

    // Columns count from 0. A NULL reads as empty, 0 or 0.0, or as nullopt from the optional forms.
    int columnCount() const;
    std::string columnText(int index) const;
    std::optional<std::string> columnOptionalText(int index) const;
    std::int64_t columnInt64(int index) const;
    std::optional<std::int64_t> columnOptionalInt64(int index) const;
    double columnDouble(int index) const;
    std::optional<double> columnOptionalDouble(int index) const;
    bool columnIsNull(int index) const;

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace orvalen::sqlitesupport

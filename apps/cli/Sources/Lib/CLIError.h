// CLIError.h: the query tool's coded errors. Every failure of a run ends as one error envelope
// carrying one of these five codes and the error's message (Output.h writes it).
#pragma once

#include <OrvalenSQLiteSupport/DatabaseError.h>

#include <stdexcept>
#include <string>

namespace orvalen::query {

class CLIError : public std::runtime_error {
public:
    enum class Kind { dbNotFound, dbLocked, schemaMismatch, invalidTimeRange, unknownError };

    CLIError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    static CLIError invalidTimeRange(const std::string& message) {
        return CLIError(Kind::invalidTimeRange, message);
    }
    static CLIError unknownError(const std::string& message) { return CLIError(Kind::unknownError, message); }

    Kind kind() const { return kind_; }
    const char* code() const;
    std::string message() const { return what(); }

private:
    Kind kind_;
};

// A locked database's message says what holds it (LockedDatabase.h), as the database in the home
// folder and the processes show it now.
CLIError mapDatabaseError(const sqlitesupport::DatabaseError& error);

// The code and message of whatever error reached the command line: a DatabaseError through
// mapDatabaseError, a CLIError as it is, anything else as UNKNOWN_ERROR with its own text.
CLIError toCLIError(std::exception_ptr error);

}  // namespace orvalen::query

#include "CLIError.h"

#include <Lib/LockedDatabase.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>

namespace orvalen::query {

using sqlitesupport::DatabaseError;

const char* CLIError::code() const {
    switch (kind_) {
        case Kind::dbNotFound:
            return "DB_NOT_FOUND";
        case Kind::dbLocked:
            return "DB_LOCKED";
        case Kind::schemaMismatch:
            return "SCHEMA_MISMATCH";
        case Kind::invalidTimeRange:
            return "INVALID_TIME_RANGE";
        case Kind::unknownError:
            break;
    }
    return "UNKNOWN_ERROR";
}

CLIError mapDatabaseError(const DatabaseError& error) {
    switch (error.kind()) {
        case DatabaseError::Kind::notFound:
        case DatabaseError::Kind::connectionFailed:
            return CLIError(CLIError::Kind::dbNotFound, error.what());
        case DatabaseError::Kind::schemaMismatch:
            return CLIError(CLIError::Kind::schemaMismatch,
                            "Database schema version " + std::to_string(error.currentVersion()) +
                                ", expected >= " + std::to_string(error.expectedVersion()));
        case DatabaseError::Kind::locked:
            // Who holds it, looked at now: the recorder only where it runs and holds it.
            return CLIError(CLIError::Kind::dbLocked,
                            lockedDatabaseMessage(lookAtLockedDatabase(
                                error, sqlitesupport::SQLiteReadConnection::defaultPath())));
        case DatabaseError::Kind::queryFailed:
            break;
    }
    return CLIError(CLIError::Kind::unknownError, error.what());
}

CLIError toCLIError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError& databaseError) {
        return mapDatabaseError(databaseError);
    } catch (const CLIError& cliError) {
        return cliError;
    } catch (const std::exception& other) {
        return CLIError::unknownError(other.what());
    } catch (...) {
        return CLIError::unknownError("unknown");
    }
}

}  // namespace orvalen::query

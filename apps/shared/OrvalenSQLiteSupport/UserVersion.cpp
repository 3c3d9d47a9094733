// UserVersion.cpp: see UserVersion.h.
#include "UserVersion.h"

#include <OrvalenSQLiteSupport/Statement.h>

namespace orvalen::sqlitesupport {

UserVersion readUserVersion(sqlite3* handle) {
    Statement statement;
    const int prepared = statement.prepare(handle, "PRAGMA user_version");
    if (prepared != SQLITE_OK) {
        return {UserVersion::Outcome::prepareFailed, 0, errorMessage(handle), prepared};
    }
    const int stepped = statement.step();
    if (stepped != SQLITE_ROW) {
        return {UserVersion::Outcome::noRow, 0, errorMessage(handle), stepped};
    }
    return {UserVersion::Outcome::value, static_cast<std::int32_t>(statement.columnInt64(0)), "", SQLITE_OK};
}

}  // namespace orvalen::sqlitesupport

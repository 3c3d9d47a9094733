// OperationalStatusQuery.sqlite.adapter.h: the pipeline counters in one statement over frames and
// observations, and the newest observation's time in a statement of its own. Keeps only the
// connection's raw handle: its builder keeps the connection open for as long as the query is used.
#pragma once

#include <Lib/OperationalStatusQuery.port.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>

namespace orvalen::query {

class SQLiteOperationalStatusQuery final : public OperationalStatusQueryPort {
public:
    // now: seconds since 1970, the end of the 300-second recent window.
    SQLiteOperationalStatusQuery(const sqlitesupport::SQLiteReadConnection& connection, double now);

    // Throws DatabaseError::queryFailed, with "Operational metrics query returned no rows" when the
    // statement yields no row.
    OperationalMetrics getOperationalMetrics() override;
    // Throws as getOperationalMetrics() does, with the same texts.
    std::optional<std::int64_t> getLastObservationAt() override;

private:
    sqlite3* handle_;
    double now_;
};

}  // namespace orvalen::query

// SupportContextQuery.sqlite.adapter.h: the observations of the support context's window, each dated
// by its frame's capture time (or its own time when the frame row is gone). Keeps only the
// connection's raw handle: its builder keeps the connection open while the query is used.
#pragma once

#include <Lib/SupportContextQuery.port.h>

#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>

namespace orvalen::query {

class SQLiteSupportContextQuery final : public SupportContextQueryPort {
public:
    explicit SQLiteSupportContextQuery(const sqlitesupport::SQLiteReadConnection& connection);

    // Every row of the window: the use case decides how many to keep after skipping repeats.
    // Throws DatabaseError: locked when the recorder holds the database, else queryFailed.
    std::vector<SupportContextObservation> findRecentObservations(double since) override;

private:
    sqlite3* handle_;
};

}  // namespace orvalen::query

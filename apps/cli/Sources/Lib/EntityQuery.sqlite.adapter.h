// EntityQuery.sqlite.adapter.h: entity aggregation in one grouped statement. Keeps only the
// connection's raw handle: the command keeps the connection open and outlives this object.
#pragma once

#include <Lib/EntityQuery.port.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>

namespace orvalen::query {

class SQLiteEntityQuery final : public EntityQueryPort {
public:
    explicit SQLiteEntityQuery(const sqlitesupport::SQLiteReadConnection& connection);
    // Throws DatabaseError: locked for a busy database, queryFailed otherwise.
    std::vector<EntityAggregation> aggregate(const EntityQueryParams& params) override;

private:
    sqlite3* handle_;
};

}  // namespace orvalen::query

// ObservationSearch.sqlite.adapter.h: full-text search over observations_fts in one statement
// (entities from a correlated sub-select, limit in SQL, relevance from bm25). Keeps only the
// connection's raw handle: the command keeps the connection open and outlives this object.
#pragma once

#include <Lib/ObservationSearchQuery.port.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>

#include <string>

namespace orvalen::query {

class SQLiteObservationSearch final : public ObservationSearchQueryPort {
public:
    explicit SQLiteObservationSearch(const sqlitesupport::SQLiteReadConnection& connection);

    // Throws DatabaseError: locked for a busy database, queryFailed for anything else (an FTS5
    // syntax error in the keyword included).
    std::vector<ObservationSearchResult> search(const ObservationSearchParams& params) override;

    // Several plain words become an OR query; a single token, a quoted phrase alone, or anything
    // holding an FTS5 operator (AND OR NOT NEAR, NEAR/n) is passed as typed.
    static std::string transformFTS5Keyword(const std::string& keyword);

private:
    sqlite3* handle_;
};

}  // namespace orvalen::query

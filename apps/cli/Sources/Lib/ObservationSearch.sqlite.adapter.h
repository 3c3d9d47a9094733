// ObservationSearch.sqlite.adapter.h: full-text search over observations_fts in one statement
// (entities from a correlated sub-select, limit in SQL, relevance from bm25), finding what the
// keyword's words show as typed (FullTextKeyword, SearchPlan). Keeps only the connection's raw
// handle: the command keeps the connection open and outlives this object. While a search runs it
// makes the SQL function of TypedWordMatch available on that connection.
#pragma once

#include <Lib/ObservationSearchQuery.port.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>

#include <string>

namespace orvalen::query {

class SQLiteObservationSearch final : public ObservationSearchQueryPort {
public:
    explicit SQLiteObservationSearch(const sqlitesupport::SQLiteReadConnection& connection);

    // Throws DatabaseError: locked for a busy database, queryFailed for anything else. Only a
    // keyword in FTS5's syntax can be one FTS5 refuses: its message starts with kSyntaxErrorStart,
    // names FTS5's complaint and ends with kSyntaxHelp. A blank keyword finds nothing.
    std::vector<ObservationSearchResult> search(const ObservationSearchParams& params) override;

    // The keyword as the FTS5 query that finds its words (FullTextKeyword).
    static std::string transformFTS5Keyword(const std::string& keyword);

    static constexpr const char* kSyntaxErrorStart = "Invalid search syntax (";
    static constexpr const char* kSyntaxHelp =
        "Write a phrase in double quotes (\"build failed\") and a double quote inside it twice, a prefix "
        "with a trailing * (migrat*), AND, OR or NOT between two words or phrases, and NEAR(word word) "
        "around words that stand close; a keyword without these operators is searched as typed.";

private:
    sqlite3* handle_;
};

}  // namespace orvalen::query

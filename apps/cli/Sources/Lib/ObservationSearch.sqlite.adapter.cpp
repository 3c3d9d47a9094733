#include "ObservationSearch.sqlite.adapter.h"

#include <Lib/FullTextKeyword.h>
#include <Lib/IndexTokenizer.h>
#include <Lib/ObservationSearchSql.h>
#include <Lib/SearchPlan.h>
#include <Lib/TypedWordMatch.h>
#include <OrvalenSQLiteSupport/Statement.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <vector>

namespace orvalen::query {

namespace {

using sqlitesupport::DatabaseError;
using sqlitesupport::SQLiteReadConnection;
using sqlitesupport::Statement;

std::vector<SearchResultEntity> parseEntities(const std::optional<std::string>& json) {
    if (!json) {
        return {};
    }
    const nlohmann::json value = nlohmann::json::parse(*json, nullptr, /*allow_exceptions=*/false);
    if (!value.is_array()) {
        return {};
    }
    std::vector<SearchResultEntity> entities;
    for (const nlohmann::json& element : value) {
        if (!element.is_object()) {
            return {};
        }
        const auto kind = element.find("kind");
        const auto entityValue = element.find("value");
        if (kind != element.end() && kind->is_string() && entityValue != element.end() &&
            entityValue->is_string()) {
            entities.push_back({kind->get<std::string>(), entityValue->get<std::string>()});
        }
    }
    return entities;
}

// A keyword in FTS5's own syntax that FTS5 refuses is the user's to mend: say so and how. FTS5
// reports a query it cannot read as a plain error, unlike a busy or damaged database.
void requireReadableQuery(sqlite3* handle, const std::string& match) {
    Statement probe(handle, "SELECT 1 FROM observations_fts WHERE observations_fts MATCH ?1 LIMIT 1");
    probe.bindText(1, match);
    const int stepped = probe.step();
    if (stepped == SQLITE_ROW || stepped == SQLITE_DONE) {
        return;
    }
    if ((stepped & 0xff) == SQLITE_ERROR) {
        throw DatabaseError::queryFailed(std::string(SQLiteObservationSearch::kSyntaxErrorStart) +
                                         sqlitesupport::errorMessage(handle) + "). " +
                                         SQLiteObservationSearch::kSyntaxHelp);
    }
    throw sqlitesupport::stepError(handle, stepped);
}

}  // namespace

SQLiteObservationSearch::SQLiteObservationSearch(const SQLiteReadConnection& connection)
    : handle_(connection.handle()) {}

std::string SQLiteObservationSearch::transformFTS5Keyword(const std::string& keyword) {
    return readFullTextKeyword(keyword).match;
}

std::vector<ObservationSearchResult> SQLiteObservationSearch::search(const ObservationSearchParams& params) {
    const FullTextKeyword keyword = readFullTextKeyword(params.keyword);
    if (keyword.match.empty()) {
        return {};  // nothing to search for
    }
    if (keyword.operatorQuery) {
        requireReadableQuery(handle_, keyword.match);
    }
    std::optional<IndexTokenizer> tokenizer;
    if (needsTokenizer(keyword)) {
        tokenizer.emplace(handle_);
    }
    const SearchPlan plan = planSearch(keyword, tokenizer ? &*tokenizer : nullptr);
    std::optional<TypedWordFunction> typedWords;  // declared before the statement: outlives it
    if (plan.checksMatches()) {
        typedWords.emplace(handle_, *tokenizer);
    }
    Statement statement(handle_, observationSearchSql(params, plan));
    if (!plan.match.empty()) {
        statement.bindText(1, plan.match);
    }
    if (params.appFilter) {
        statement.bindText(2, *params.appFilter);
    }
    if (params.fromTs) {
        statement.bindDouble(3, *params.fromTs);
    }
    if (params.toTs) {
        statement.bindDouble(4, *params.toTs);
    }
    statement.bindInt64(5, params.limit);
    if (plan.checksMatches() && !plan.indexOnlyMatch.empty()) {
        statement.bindText(6, plan.indexOnlyMatch);
    }
    int parameter = kFirstWordParameter;
    for (const CheckedWord& word : plan.checkedWords) {
        statement.bindText(parameter++, word.typed);
    }
    for (const std::string& word : plan.separatorWords) {
        statement.bindText(parameter++, word);
    }

    std::vector<ObservationSearchResult> results;
    while (statement.nextRow()) {
        ObservationSearchResult result;
        result.observationId = statement.columnText(0);
        result.vlmDescription = statement.columnText(1);
        result.apps = SQLiteReadConnection::parseJsonArray(statement.columnOptionalText(2).value_or("[]"));
        result.imagePath = statement.columnOptionalText(3);
        result.frameTimestamp = statement.columnDouble(4);
        if (!std::isfinite(result.frameTimestamp)) {
            continue;  // no instant to write for it
        }
        result.entities = parseEntities(statement.columnOptionalText(5));
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace orvalen::query

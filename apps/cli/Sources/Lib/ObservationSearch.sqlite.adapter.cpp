#include "ObservationSearch.sqlite.adapter.h"

#include <OrvalenSQLiteSupport/Statement.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace orvalen::query {

namespace {

using sqlitesupport::SQLiteReadConnection;
using sqlitesupport::Statement;

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string upperCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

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

}  // namespace

SQLiteObservationSearch::SQLiteObservationSearch(const SQLiteReadConnection& connection)
    : handle_(connection.handle()) {}

std::string SQLiteObservationSearch::transformFTS5Keyword(const std::string& keyword) {
    std::vector<std::string> tokens;
    std::string current;
    bool inQuotes = false;
    for (const char c : keyword) {
        if (c == '"') {
            current.push_back(c);
            if (inQuotes) {
                tokens.push_back(current);
                current.clear();
            }
            inQuotes = !inQuotes;
        } else if (inQuotes || !isWhiteSpace(c)) {
            current.push_back(c);
        } else if (!current.empty()) {
            tokens.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) {
        tokens.push_back(current);
    }
    if (tokens.size() == 1) {
        return keyword;
    }
    for (const std::string& token : tokens) {
        const std::string upper = upperCased(token);
        if (upper == "AND" || upper == "OR" || upper == "NOT" || upper == "NEAR" ||
            upper.starts_with("NEAR/")) {
            return keyword;
        }
    }
    std::string joined;
    for (const std::string& token : tokens) {
        if (!joined.empty()) {
            joined += " OR ";
        }
        joined += token;
    }
    return joined;
}

std::vector<ObservationSearchResult> SQLiteObservationSearch::search(const ObservationSearchParams& params) {
    std::vector<std::string> conditions = {"o.vlm_description IS NOT NULL"};
    if (params.appFilter) {
        // A stored apps text that is not JSON must make its row not match, never fail the search.
        conditions.emplace_back(
            "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(o.apps) THEN o.apps ELSE '[]' END) "
            "WHERE lower(value) = lower(?))");
    }
    if (params.fromTs) {
        conditions.emplace_back("COALESCE(f.timestamp, o.timestamp) >= ?");
    }
    if (params.toTs) {
        conditions.emplace_back("COALESCE(f.timestamp, o.timestamp) <= ?");
    }
    std::string where;
    for (const std::string& condition : conditions) {
        where += where.empty() ? condition : "\nAND " + condition;
    }
    const std::string sql =
        "SELECT o.id, o.vlm_description, o.apps, o.image_path,\n"
        "       COALESCE(f.timestamp, o.timestamp) AS frame_timestamp,\n"
        "       (SELECT json_group_array(json_object('kind', entity_kind, 'value', entity_value))\n"
        "        FROM observation_entities WHERE observation_id = o.id) AS entities_json\n"
        "FROM observations o\n"
        "JOIN observations_fts fts ON fts.rowid = o.rowid\n"
        "LEFT JOIN frames f ON o.frame_id = f.id\n"
        "WHERE observations_fts MATCH ?\nAND " +
        where + "\nORDER BY " +
        (params.latestOnly ? "frame_timestamp DESC" : "bm25(observations_fts) ASC, frame_timestamp DESC") +
        "\nLIMIT ?";

    Statement statement(handle_, sql);
    int index = 1;
    statement.bindText(index++, transformFTS5Keyword(params.keyword));
    if (params.appFilter) {
        statement.bindText(index++, *params.appFilter);
    }
    if (params.fromTs) {
        statement.bindDouble(index++, *params.fromTs);
    }
    if (params.toTs) {
        statement.bindDouble(index++, *params.toTs);
    }
    statement.bindInt64(index, params.limit);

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

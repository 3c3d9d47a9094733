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

bool isQueryWhiteSpace(char c) {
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

// The range of full-text row ids that can hold a match inside a window that has a start (?3, and
// ?4 when it has an end), as the CTE `rowid_range (low, high)`.
//
// Why the range is exact. The index's row ids are the observations' row ids. An observation lies in
// the window by its frame's time when its frame row exists, else by its own time. So every
// observation of the window is either an observation whose own time lies in the window (first arm
// of `window_rows`, which also takes observations with frames: more rows can only widen the range)
// or an observation of a frame whose time lies in the window (second arm). `low` and `high` are the
// smallest and largest row id over both arms, so every observation of the window has its row id in
// [low, high]: no row id order, no insertion order and no agreement between the two times is
// assumed. The window's own condition stays in the statement, so the range only skips matches that
// the condition would drop. An empty window gives an empty range.
//
// Why it is worth it, and when. Without the range every match of the whole history is scored and
// joined to its observation and frame before the window drops it: 100,000 matches of a common word
// on a month of recording took half a second. With it only the window's matches are, but finding
// the range costs a look-up for each of the window's frames. `bounded` takes the range only when
// the matches outnumber half the window's frames (counting no further than needed), otherwise the
// range is the whole row id space and the statement scans every match as before.
std::string windowRowidRange(bool hasEnd) {
    const auto within = [hasEnd](const std::string& column) {
        return column + " >= ?3" + (hasEnd ? " AND " + column + " <= ?4" : std::string());
    };
    return "WITH\n"
           "window_frames (n) AS MATERIALIZED (\n"
           "    SELECT COUNT(*) FROM frames WHERE " +
           within("timestamp") +
           "\n"
           "),\n"
           "bounded (yes) AS MATERIALIZED (\n"
           "    SELECT CASE\n"
           "        WHEN (SELECT COUNT(*) FROM (SELECT 1 FROM observations_fts\n"
           "              WHERE observations_fts MATCH ?1 LIMIT 257)) <= 256 THEN 0\n"
           "        ELSE (SELECT COUNT(*) FROM (SELECT 1 FROM observations_fts\n"
           "              WHERE observations_fts MATCH ?1 LIMIT (SELECT n FROM window_frames) / 2 + 1))\n"
           "             > (SELECT n FROM window_frames) / 2\n"
           "    END\n"
           "),\n"
           "window_rows (low, high) AS MATERIALIZED (\n"
           "    SELECT MIN(rowid + 0), MAX(rowid + 0) FROM observations WHERE " +
           within("timestamp") +
           "\n"
           "    UNION ALL\n"
           "    SELECT MIN(wo.rowid + 0), MAX(wo.rowid + 0)\n"
           "    FROM frames wf CROSS JOIN observations wo ON wo.frame_id = wf.id\n"
           "    WHERE " +
           within("wf.timestamp") +
           "\n"
           "),\n"
           "rowid_range (low, high) AS MATERIALIZED (\n"
           "    SELECT CASE WHEN (SELECT yes FROM bounded)\n"
           "                THEN COALESCE((SELECT MIN(low) FROM window_rows), 9223372036854775807)\n"
           "                ELSE -9223372036854775808 END,\n"
           "           CASE WHEN (SELECT yes FROM bounded)\n"
           "                THEN COALESCE((SELECT MAX(high) FROM window_rows), -9223372036854775808)\n"
           "                ELSE 9223372036854775807 END\n"
           "),";
}

// The search in one statement: the window's matches ranked in `ranked`, then the observations'
// columns and entities for the ranked rows only.
// ?1 keyword, ?2 application, ?3 from, ?4 to, ?5 limit; a parameter the text does not use stays
// unbound.
std::string searchSql(const ObservationSearchParams& params) {
    std::string where = "observations_fts MATCH ?1";
    if (params.fromTs) {
        where +=
            "\n    AND fts.rowid >= (SELECT low FROM rowid_range)"
            "\n    AND fts.rowid <= (SELECT high FROM rowid_range)";
    }
    where += "\n    AND o.vlm_description IS NOT NULL";
    if (params.appFilter) {
        // A stored apps text that is not JSON must make its row not match, never fail the search.
        where +=
            "\n    AND EXISTS (SELECT 1"
            "\n                FROM json_each(CASE WHEN json_valid(o.apps) THEN o.apps ELSE '[]' END)"
            "\n                WHERE lower(value) = lower(?2))";
    }
    if (params.fromTs) {
        where += "\n    AND COALESCE(f.timestamp, o.timestamp) >= ?3";
    }
    if (params.toTs) {
        where += "\n    AND COALESCE(f.timestamp, o.timestamp) <= ?4";
    }
    // Best match first (a lower bm25 is a better match), ties newest first, and rows still equal in
    // ascending row id, the order in which the full-text index yields its matches.
    const std::string order = params.latestOnly ? "frame_timestamp DESC" : "score ASC, frame_timestamp DESC";
    return (params.fromTs ? windowRowidRange(params.toTs.has_value()) : std::string("WITH")) +
           "\n"
           "ranked AS (\n"
           "    SELECT fts.rowid AS seq, COALESCE(f.timestamp, o.timestamp) AS frame_timestamp" +
           (params.latestOnly ? "" : ", bm25(observations_fts) AS score") +
           "\n"
           "    FROM observations_fts fts\n"
           "    CROSS JOIN observations o ON o.rowid = fts.rowid\n"
           "    LEFT JOIN frames f ON o.frame_id = f.id\n"
           "    WHERE " +
           where +
           "\n"
           "    ORDER BY " +
           order +
           ", fts.rowid ASC\n"
           "    LIMIT ?5\n"
           ")\n"
           "SELECT o.id, o.vlm_description, o.apps, o.image_path, r.frame_timestamp,\n"
           "       (SELECT json_group_array(json_object('kind', entity_kind, 'value', entity_value))\n"
           "        FROM observation_entities WHERE observation_id = o.id) AS entities_json\n"
           "FROM ranked r\n"
           "CROSS JOIN observations o ON o.rowid = r.seq\n"
           "ORDER BY " +
           order + ", r.seq ASC";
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
        } else if (inQuotes || !isQueryWhiteSpace(c)) {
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
    Statement statement(handle_, searchSql(params));
    statement.bindText(1, transformFTS5Keyword(params.keyword));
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

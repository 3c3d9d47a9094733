#include "ObservationSearchSql.h"

#include <Lib/TypedWordMatch.h>

namespace orvalen::query {

namespace {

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
// range is the whole row id space and the statement scans every match as before. A statement that
// reads the descriptions always takes it: reading only the window's rows is what it is for.
std::string windowRowidRange(bool hasEnd, bool alwaysBounded) {
    const auto within = [hasEnd](const std::string& column) {
        return column + " >= ?3" + (hasEnd ? " AND " + column + " <= ?4" : std::string());
    };
    const std::string bounded =
        alwaysBounded ? "bounded (yes) AS (SELECT 1),\n"
                      : "window_frames (n) AS MATERIALIZED (\n"
                        "    SELECT COUNT(*) FROM frames WHERE " +
                            within("timestamp") +
                            "\n"
                            "),\n"
                            "bounded (yes) AS MATERIALIZED (\n"
                            "    SELECT CASE\n"
                            "        WHEN (SELECT COUNT(*) FROM (SELECT 1 FROM observations_fts\n"
                            "              WHERE observations_fts MATCH ?1 LIMIT 257)) <= 256 THEN 0\n"
                            "        ELSE (SELECT COUNT(*) FROM (SELECT 1 FROM observations_fts\n"
                            "              WHERE observations_fts MATCH ?1 LIMIT (SELECT n FROM "
                            "window_frames) / 2 + 1))\n"
                            "             > (SELECT n FROM window_frames) / 2\n"
                            "    END\n"
                            "),\n";
    return "WITH\n" + bounded +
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

std::string inRowidRange(const std::string& rowid) {
    return "\n    AND " + rowid + " >= (SELECT low FROM rowid_range)" + "\n    AND " + rowid +
           " <= (SELECT high FROM rowid_range)";
}

// The condition that keeps a match of the index (row id `rowid`, observation `o`) that shows a
// checked word or matches the words the index matches by itself.
std::string checkedMatch(const SearchPlan& plan, const std::string& rowid) {
    std::string condition;
    const auto orElse = [&condition](const std::string& alternative) {
        condition += condition.empty() ? alternative : "\n         OR " + alternative;
    };
    if (!plan.indexOnlyMatch.empty()) {
        orElse(rowid + " IN (SELECT rowid FROM observations_fts WHERE observations_fts MATCH ?6)");
    }
    int parameter = kFirstWordParameter;
    for (const CheckedWord& word : plan.checkedWords) {
        orElse(std::string(TypedWordFunction::kName) + "(o.vlm_description, ?" + std::to_string(parameter++) +
               ", " + (word.prefix ? "1" : "0") + ")");
    }
    return "\n    AND (" + condition + ")";
}

// The filters every result passes, on the observation `o` and its frame `f`.
std::string rowFilters(const ObservationSearchParams& params) {
    std::string where = "\n    AND o.vlm_description IS NOT NULL";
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
    return where;
}

// The ranked rows, `ranked (seq, frame_timestamp[, score])`, of a search the index answers: the
// window's matches, each joined to its observation and frame.
std::string indexRankedRows(const ObservationSearchParams& params, const SearchPlan& plan,
                            const std::string& order) {
    std::string where = "observations_fts MATCH ?1";
    if (params.fromTs) {
        where += inRowidRange("fts.rowid");
    }
    if (plan.checksMatches()) {
        where += checkedMatch(plan, "fts.rowid");
    }
    return "ranked AS (\n"
           "    SELECT fts.rowid AS seq, COALESCE(f.timestamp, o.timestamp) AS frame_timestamp" +
           std::string(params.latestOnly ? "" : ", bm25(observations_fts) AS score") +
           "\n"
           "    FROM observations_fts fts\n"
           "    CROSS JOIN observations o ON o.rowid = fts.rowid\n"
           "    LEFT JOIN frames f ON o.frame_id = f.id\n"
           "    WHERE " +
           where + rowFilters(params) +
           "\n"
           "    ORDER BY " +
           order +
           ", fts.rowid ASC\n"
           "    LIMIT ?5\n"
           ")";
}

// The ranked rows of a search with separator words: the window's observations that the index
// matches (`scored`, with their relevance) or whose description contains a separator word; those
// come after every match of the index, newest first.
std::string readRankedRows(const ObservationSearchParams& params, const SearchPlan& plan,
                           const std::string& order) {
    const bool scored = !plan.match.empty();
    std::string text;
    if (scored) {
        std::string where = "observations_fts MATCH ?1";
        if (params.fromTs) {
            where += inRowidRange("fts.rowid");
        }
        if (plan.checksMatches()) {
            where += checkedMatch(plan, "fts.rowid");
        }
        text +=
            "scored (seq, score) AS MATERIALIZED (\n"
            "    SELECT fts.rowid, bm25(observations_fts)\n"
            "    FROM observations_fts fts\n" +
            std::string(plan.checksMatches() ? "    CROSS JOIN observations o ON o.rowid = fts.rowid\n"
                                             : "") +
            "    WHERE " + where +
            "\n"
            "),\n";
    }
    std::string found = scored ? "s.seq IS NOT NULL" : "";
    int parameter = kFirstWordParameter + static_cast<int>(plan.checkedWords.size());
    for (size_t i = 0; i < plan.separatorWords.size(); ++i) {
        const std::string contains = "instr(o.vlm_description, ?" + std::to_string(parameter++) + ") > 0";
        found += found.empty() ? contains : "\n         OR " + contains;
    }
    return text +
           "ranked AS (\n"
           "    SELECT o.rowid AS seq, COALESCE(f.timestamp, o.timestamp) AS frame_timestamp, " +
           (scored ? "s.score" : "NULL") +
           " AS score\n"
           "    FROM observations o\n" +
           (scored ? "    LEFT JOIN scored s ON s.seq = o.rowid\n" : "") +
           "    LEFT JOIN frames f ON o.frame_id = f.id\n"
           "    WHERE (" +
           found + ")" + (params.fromTs ? inRowidRange("o.rowid") : "") + rowFilters(params) +
           "\n"
           "    ORDER BY " +
           order +
           ", o.rowid ASC\n"
           "    LIMIT ?5\n"
           ")";
}

}  // namespace

std::string observationSearchSql(const ObservationSearchParams& params, const SearchPlan& plan) {
    const bool reads = plan.readsDescriptions();
    // Best match first (a lower bm25 is a better match), ties newest first, and rows still equal in
    // ascending row id, the order in which the full-text index yields its matches. Rows found by
    // reading have no relevance and come after every match of the index.
    const std::string order = params.latestOnly ? "frame_timestamp DESC"
                              : reads           ? "score IS NULL, score ASC, frame_timestamp DESC"
                                                : "score ASC, frame_timestamp DESC";
    const std::string ranked =
        reads ? readRankedRows(params, plan, order) : indexRankedRows(params, plan, order);
    return (params.fromTs ? windowRowidRange(params.toTs.has_value(), reads) : std::string("WITH")) + "\n" +
           ranked +
           "\n"
           "SELECT o.id, o.vlm_description, o.apps, o.image_path, r.frame_timestamp,\n"
           "       (SELECT json_group_array(json_object('kind', entity_kind, 'value', entity_value))\n"
           "        FROM observation_entities WHERE observation_id = o.id) AS entities_json\n"
           "FROM ranked r\n"
           "CROSS JOIN observations o ON o.rowid = r.seq\n"
           "ORDER BY " +
           order + ", r.seq ASC";
}

}  // namespace orvalen::query

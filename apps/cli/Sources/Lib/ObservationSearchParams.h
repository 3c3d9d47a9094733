// ObservationSearchParams.h: the values of one full-text search: the query as typed, the filters,
// the order and the limit (always 1...200, and 1 with latestOnly), and what it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::query {

struct ObservationSearchParams {
    ObservationSearchParams(std::string keyword, std::optional<std::string> appFilter,
                            std::optional<double> fromTs, std::optional<double> toTs, bool latestOnly,
                            std::int64_t limit, bool collapse);

    std::string keyword;  // as the user typed it; rewritten for FTS5 only when bound
    std::optional<std::string> appFilter;
    std::optional<double> fromTs;  // inclusive, seconds since 1970
    std::optional<double> toTs;    // inclusive
    bool latestOnly = false;
    int limit = 50;
    bool collapse = false;  // acted on by the command line after the search

    static int normalizedLimit(std::int64_t limit, bool latestOnly);
};

struct SearchResultEntity {
    std::string kind;
    std::string value;
    friend bool operator==(const SearchResultEntity&, const SearchResultEntity&) = default;
};

struct ObservationSearchResult {
    std::string observationId;
    double frameTimestamp = 0;      // the frame's time, else the observation's own
    std::string vlmDescription;     // unredacted here
    std::vector<std::string> apps;  // stored order, not yet de-duplicated
    std::optional<std::string> imagePath;
    std::vector<SearchResultEntity> entities;
    friend bool operator==(const ObservationSearchResult&, const ObservationSearchResult&) = default;
};

}  // namespace orvalen::query

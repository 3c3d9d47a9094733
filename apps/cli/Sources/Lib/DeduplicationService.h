// DeduplicationService.h: what the replies de-duplicate: application names (case-insensitively,
// first spelling and order kept, capped) and search results whose descriptions repeat.
#pragma once

#include <Lib/ObservationSearchParams.h>

#include <string>
#include <vector>

namespace orvalen::query {

struct DeduplicatedList {
    std::vector<std::string> items;
    bool truncated = false;  // more distinct entries existed than the cap allowed
};

namespace DeduplicationService {

// Entries compare by their full Unicode lower-case form (canonically equivalent forms are equal);
// names are not trimmed.
DeduplicatedList deduplicate(const std::vector<std::string>& entries, size_t limit);
inline DeduplicatedList deduplicateApps(const std::vector<std::string>& apps) {
    return deduplicate(apps, 10);
}

// Keeps the first result of each description (lower-cased, trimmed of white space at both ends).
std::vector<ObservationSearchResult> collapseObservations(
    const std::vector<ObservationSearchResult>& results);

}  // namespace DeduplicationService

}  // namespace orvalen::query

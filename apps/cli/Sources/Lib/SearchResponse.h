// SearchResponse.h: the search reply: results with de-duplicated applications, entities, redacted
// descriptions (left out when compact) and image paths (only when asked for); meta with the query
// that was run, the counts and, after folding, the count before it.
#pragma once

#include <Lib/ObservationSearchParams.h>
#include <OrvalenTime/LocalCalendar.h>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalen::query {

nlohmann::json makeSearchResponse(const std::vector<ObservationSearchResult>& results,
                                  const ObservationSearchParams& params, bool compact, bool images,
                                  std::optional<size_t> originalCount, double now,
                                  const LocalCalendar& calendar);

}  // namespace orvalen::query

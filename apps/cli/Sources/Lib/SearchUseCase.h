// SearchUseCase.h: full-text search with its default window (the last 24 hours when neither bound
// is given).
#pragma once

#include <Lib/ObservationSearchQuery.port.h>

#include <utility>
#include <vector>

namespace orvalen::query {

class SearchUseCase {
public:
    explicit SearchUseCase(ObservationSearchQueryPort& searchQuery) : searchQuery_(searchQuery) {}

    // The results and the parameters actually searched. Throws what the port throws.
    std::pair<std::vector<ObservationSearchResult>, ObservationSearchParams> execute(
        const ObservationSearchParams& params, double now);

private:
    ObservationSearchQueryPort& searchQuery_;
};

}  // namespace orvalen::query

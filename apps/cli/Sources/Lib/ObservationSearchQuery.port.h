// ObservationSearchQuery.port.h: the database side of full-text search.
#pragma once

#include <Lib/ObservationSearchParams.h>

#include <vector>

namespace orvalen::query {

class ObservationSearchQueryPort {
public:
    virtual ~ObservationSearchQueryPort() = default;
    // Results in ranked order. Throws DatabaseError.
    virtual std::vector<ObservationSearchResult> search(const ObservationSearchParams& params) = 0;
};

}  // namespace orvalen::query

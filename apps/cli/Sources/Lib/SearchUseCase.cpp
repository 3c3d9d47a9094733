#include "SearchUseCase.h"

namespace orvalen::query {

std::pair<std::vector<ObservationSearchResult>, ObservationSearchParams> SearchUseCase::execute(
    const ObservationSearchParams& params, double now) {
    ObservationSearchParams effective = params;
    if (!params.fromTs && !params.toTs) {
        effective.fromTs = now - 86400.0;
        effective.limit = ObservationSearchParams::normalizedLimit(params.limit, params.latestOnly);
    }
    auto results = searchQuery_.search(effective);
    return {std::move(results), std::move(effective)};
}

}  // namespace orvalen::query

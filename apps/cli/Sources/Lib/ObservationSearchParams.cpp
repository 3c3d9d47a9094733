#include "ObservationSearchParams.h"

#include <algorithm>

namespace orvalen::query {

ObservationSearchParams::ObservationSearchParams(std::string keyword, std::optional<std::string> appFilter,
                                                 std::optional<double> fromTs, std::optional<double> toTs,
                                                 bool latestOnly, std::int64_t limit, bool collapse)
    : keyword(std::move(keyword)),
      appFilter(std::move(appFilter)),
      fromTs(fromTs),
      toTs(toTs),
      latestOnly(latestOnly),
      limit(normalizedLimit(limit, latestOnly)),
      collapse(collapse) {}

int ObservationSearchParams::normalizedLimit(std::int64_t limit, bool latestOnly) {
    return latestOnly ? 1 : static_cast<int>(std::clamp<std::int64_t>(limit, 1, 200));
}

}  // namespace orvalen::query

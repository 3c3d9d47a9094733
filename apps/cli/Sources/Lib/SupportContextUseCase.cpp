#include "SupportContextUseCase.h"

#include <OrvalenFoundation/WhiteSpace.h>

#include <optional>

namespace orvalen::query {

SupportContextUseCase::SupportContextUseCase(SupportContextQueryPort& supportContextQuery)
    : query_(supportContextQuery) {}

SupportContextSnapshot SupportContextUseCase::execute(std::int64_t windowSeconds, std::size_t limit,
                                                      std::chrono::system_clock::time_point now) {
    const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    const auto rows = query_.findRecentObservations(nowSeconds - static_cast<double>(windowSeconds));

    SupportContextSnapshot snapshot{.generatedAt = now, .windowSeconds = windowSeconds, .observations = {}};
    std::optional<std::string> lastKept;
    for (const SupportContextObservation& row : rows) {
        if (snapshot.observations.size() >= limit) {
            break;
        }
        std::string description = trimWhiteSpace(row.vlmDescription);
        // Skipped rows leave lastKept alone, so A, "", A keeps only the first A.
        if (description.empty() || description == lastKept) {
            continue;
        }
        lastKept = description;
        snapshot.observations.push_back({row.timestamp, std::move(description), row.applications});
    }
    return snapshot;
}

}  // namespace orvalen::query

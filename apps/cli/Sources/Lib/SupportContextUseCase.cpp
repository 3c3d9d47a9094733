#include "SupportContextUseCase.h"

#include <OrvalenFoundation/Utf8.h>

#include <unicode/uchar.h>

#include <optional>

namespace orvalen::query {

std::string trimWhiteSpace(std::string_view text) {
    const std::string valid = toValidUtf8(text);
    const std::u32string codePoints = decodeUtf8(valid).value_or(std::u32string());
    size_t first = 0;
    size_t end = codePoints.size();
    while (first < end && u_isUWhiteSpace(static_cast<UChar32>(codePoints[first]))) {
        ++first;
    }
    while (end > first && u_isUWhiteSpace(static_cast<UChar32>(codePoints[end - 1]))) {
        --end;
    }
    return encodeUtf8(std::u32string_view(codePoints).substr(first, end - first));
}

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

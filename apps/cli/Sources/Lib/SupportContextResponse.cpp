#include "SupportContextResponse.h"

#include <Lib/Output.h>
#include <Lib/StatusReport.h>

#include <OrvalenFoundation/IsoTime.h>
#include <OrvalenPrivacy/PIIFilter.h>

namespace orvalen::query {

nlohmann::json makeSupportContextResponse(const SupportContextSnapshot& context, const StatusData& statusData,
                                          const LocalCalendar& calendar) {
    nlohmann::json observations = nlohmann::json::array();
    for (const SupportContextObservation& observation : context.observations) {
        // Selection and de-duplication already ran on the stored text; only the reply is redacted.
        observations.push_back({
            {"timestamp", formatIsoUtc(observation.timestamp)},
            {"vlm_description", privacy::PIIFilter::redact(observation.vlmDescription)},
            {"applications", observation.applications},
        });
    }
    nlohmann::json status{
        {"recorder_likely_active", statusData.recorderLikelyActive},
        {"last_db_modified",
         statusData.lastDbModified ? nlohmann::json(formatIsoUtc(*statusData.lastDbModified)) : nullptr},
    };
    if (statusData.operationalMetrics) {
        status["operational"] = makeOperationalObject(*statusData.operationalMetrics, statusData);
    }
    if (auto bridgeHealth = makeBridgeHealthObject(statusData)) {
        status["bridge_health"] = std::move(*bridgeHealth);
    }
    const double generatedAt = std::chrono::duration<double>(context.generatedAt.time_since_epoch()).count();
    return successEnvelope(
        {
            {"context_window_seconds", context.windowSeconds},
            {"recent_observations", std::move(observations)},
            {"status", std::move(status)},
        },
        {
            {"timezone", calendar.zoneIdentifier()},
            {"current_datetime", calendar.formatDateTimeWithOffset(generatedAt)},
        });
}

}  // namespace orvalen::query

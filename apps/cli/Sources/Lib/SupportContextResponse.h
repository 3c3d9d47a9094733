// SupportContextResponse.h: the support-context reply that the recorder's Support page reads: the
// kept observations, the window, and the recorder's health (the status reply's operational and
// bridge-health objects). The reply may leave the machine in a support message, so every
// description passes through the PII filter here; keys and types are those the page decodes.
#pragma once

#include <Lib/StatusData.h>
#include <Lib/SupportContext.h>
#include <OrvalenTime/LocalCalendar.h>

#include <nlohmann/json.hpp>

namespace orvalen::query {

// meta carries "timezone" and "current_datetime" (generatedAt with the local offset).
nlohmann::json makeSupportContextResponse(const SupportContextSnapshot& context, const StatusData& statusData,
                                          const LocalCalendar& calendar);

}  // namespace orvalen::query

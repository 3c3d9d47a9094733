// SupportContextQuery.port.h: the observations of a look-back window for the support context.
// Implemented by SQLiteSupportContextQuery; tests give a fake list of rows.
#pragma once

#include <Lib/SupportContext.h>

#include <vector>

namespace orvalen::query {

class SupportContextQueryPort {
public:
    virtual ~SupportContextQueryPort() = default;
    // Every observation dated at or after `since` (seconds since 1970), newest first, descriptions
    // as stored (empty when NULL). Throws the database's error type.
    virtual std::vector<SupportContextObservation> findRecentObservations(double since) = 0;
};

}  // namespace orvalen::query

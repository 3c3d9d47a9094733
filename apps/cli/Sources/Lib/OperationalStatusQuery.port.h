// OperationalStatusQuery.port.h: the database's pipeline counters, with a 300-second recent window.
// Read by the status reports; last-active-day reads only the newest observation's time, on its own.
// Implemented by SQLiteOperationalStatusQuery (OperationalStatusQuery.sqlite.adapter).
#pragma once

#include <cstdint>
#include <optional>

namespace orvalen::query {

struct OperationalMetrics {
    int totalFrames = 0;
    std::int64_t totalObservations = 0;
    int pendingFrames = 0;
    std::optional<double> lastFrameTimestamp;
    std::optional<double> lastObservationTimestamp;  // whole seconds
    int framesLast5Min = 0;
    int observationsLast5Min = 0;
    std::optional<std::int64_t> firstObservationAt;  // whole seconds
    std::optional<std::int64_t> lastObservationAt;   // whole seconds
    friend bool operator==(const OperationalMetrics&, const OperationalMetrics&) = default;
};

class OperationalStatusQueryPort {
public:
    virtual ~OperationalStatusQueryPort() = default;
    // Throws DatabaseError.
    virtual OperationalMetrics getOperationalMetrics() = 0;
    // The lastObservationAt figure of getOperationalMetrics() alone, without the others' whole-table
    // counts: nullopt without observations. Throws DatabaseError as getOperationalMetrics() does.
    virtual std::optional<std::int64_t> getLastObservationAt() = 0;
};

}  // namespace orvalen::query

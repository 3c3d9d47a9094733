// PythonBridgeError.cpp: the readable descriptions of the bridge's errors.
#include "PythonBridgeError.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvalen::bridge {

namespace {

analysis::InferenceWorkerError::Cause causeOf(PythonBridgeError::Kind kind) {
    switch (kind) {
        case PythonBridgeError::Kind::notStarted:
            return analysis::InferenceWorkerError::Cause::notStarted;
        case PythonBridgeError::Kind::bridgeDied:
            return analysis::InferenceWorkerError::Cause::workerDied;
        case PythonBridgeError::Kind::stopped:
            return analysis::InferenceWorkerError::Cause::stopped;
        default:
            return analysis::InferenceWorkerError::Cause::failed;
    }
}

}  // namespace

PythonBridgeError::PythonBridgeError(Kind kind, std::string detail, double seconds,
                                     const std::string& description, bool diedDuringRequest)
    : analysis::InferenceWorkerError(causeOf(kind), diedDuringRequest, description),
      kind_(kind),
      detail_(std::move(detail)),
      seconds_(seconds) {}

PythonBridgeError PythonBridgeError::socketError(const std::string& message) {
    return {Kind::socketError, message, 0, "Unix socket error: " + message};
}

PythonBridgeError PythonBridgeError::inferenceError(const std::string& message) {
    return {Kind::inferenceError, message, 0, "VLM inference error from Python: " + message};
}

PythonBridgeError PythonBridgeError::inferenceTimeout(double seconds) {
    // The whole number of seconds, truncated toward zero; a value beyond 64 bits is clamped rather
    // than converted with undefined behaviour.
    std::int64_t whole = 0;
    if (std::isfinite(seconds)) {
        const double truncated = std::trunc(seconds);
        constexpr double limit = 9.2e18;
        whole = truncated >= limit    ? std::numeric_limits<std::int64_t>::max()
                : truncated <= -limit ? std::numeric_limits<std::int64_t>::min()
                                      : static_cast<std::int64_t>(truncated);
    }
    return {Kind::inferenceTimeout, "", seconds,
            "VLM inference timed out after " + std::to_string(whole) + "s"};
}

PythonBridgeError PythonBridgeError::notStarted() {
    return {Kind::notStarted, "", 0, analysis::InferenceWorkerError::notStarted().what()};
}

PythonBridgeError PythonBridgeError::bridgeDied() {
    return {Kind::bridgeDied, "", 0, analysis::InferenceWorkerError::workerDied().what()};
}

PythonBridgeError PythonBridgeError::bridgeDiedDuringRequest() {
    return {Kind::bridgeDied, "", 0, analysis::InferenceWorkerError::workerDied().what(), true};
}

PythonBridgeError PythonBridgeError::serializationFailed() {
    return {Kind::serializationFailed, "", 0, "Failed to serialize request to JSON"};
}

PythonBridgeError PythonBridgeError::stopped() {
    return {Kind::stopped, "", 0, analysis::InferenceWorkerError::stopped().what()};
}

}  // namespace orvalen::bridge

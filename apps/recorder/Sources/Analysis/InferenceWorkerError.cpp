// InferenceWorkerError.cpp: the readable descriptions of the failures every worker shares.
#include "InferenceWorkerError.h"

namespace orvalen::analysis {

InferenceWorkerError::InferenceWorkerError(Cause cause, bool diedDuringRequest,
                                           const std::string& description)
    : std::runtime_error(description), cause_(cause), diedDuringRequest_(diedDuringRequest) {}

InferenceWorkerError InferenceWorkerError::notStarted() {
    return {Cause::notStarted, false, "PythonBridge not started — call start() first"};
}

InferenceWorkerError InferenceWorkerError::workerDied() {
    return {Cause::workerDied, false, "Python bridge process died unexpectedly"};
}

InferenceWorkerError InferenceWorkerError::workerDiedDuringRequest() {
    return {Cause::workerDied, true, workerDied().what()};
}

InferenceWorkerError InferenceWorkerError::stopped() {
    return {Cause::stopped, false, "Python bridge was stopped by the recorder"};
}

InferenceWorkerError InferenceWorkerError::failed(const std::string& description) {
    return {Cause::failed, false, description};
}

}  // namespace orvalen::analysis

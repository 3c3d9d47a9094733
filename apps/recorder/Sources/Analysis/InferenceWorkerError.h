// InferenceWorkerError.h: how a model worker's job can fail, as the inference queue and the frame
// analyzer tell the cases apart. A worker that is not ready yet, or that the recorder itself stopped
// under the request (a quit, a rebuild of the pipeline), gets its frames back without an attempt;
// a worker that died ends the analyzer's cycle (and, when it died during the request, costs the
// frames an attempt); every other failure is a failed attempt. Workers throw their own
// errors derived from this one (PythonBridgeError); the queue throws it itself when no worker
// can take the job.
#pragma once

#include <stdexcept>
#include <string>

namespace orvalen::analysis {

class InferenceWorkerError : public std::runtime_error {
public:
    enum class Cause { notStarted, workerDied, stopped, failed };

    // "PythonBridge not started — call start() first"
    static InferenceWorkerError notStarted();
    // "Python bridge process died unexpectedly": the worker is gone, or the queue's circuit is open.
    static InferenceWorkerError workerDied();
    // workerDied, with the same description, when the worker went away while a request was in
    // flight: the request may be what killed it.
    static InferenceWorkerError workerDiedDuringRequest();
    // "Python bridge was stopped by the recorder": the worker went away under the request because
    // the recorder asked it to end. Nothing is wrong with the request or the worker.
    static InferenceWorkerError stopped();
    // Any other failure of a job, with its readable description.
    static InferenceWorkerError failed(const std::string& description);

    Cause cause() const { return cause_; }
    bool diedDuringRequest() const { return diedDuringRequest_; }

protected:
    InferenceWorkerError(Cause cause, bool diedDuringRequest, const std::string& description);

private:
    Cause cause_;
    bool diedDuringRequest_;
};

}  // namespace orvalen::analysis

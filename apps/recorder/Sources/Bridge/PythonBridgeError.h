// PythonBridgeError.h: the errors of the model bridge adapter. Each is also the inference queue's
// InferenceWorkerError of the same meaning (notStarted, bridgeDied, stopped; every other kind is a
// failed job), with the same description, so the queue and the analyzer need not know the bridge.
#pragma once

#include <Analysis/InferenceWorkerError.h>

#include <string>

namespace orvalen::bridge {

class PythonBridgeError : public analysis::InferenceWorkerError {
public:
    enum class Kind {
        socketError,
        inferenceError,
        inferenceTimeout,
        notStarted,
        bridgeDied,
        serializationFailed,
        stopped,
    };

    static PythonBridgeError socketError(const std::string& message);
    static PythonBridgeError inferenceError(const std::string& message);
    static PythonBridgeError inferenceTimeout(double seconds);
    static PythonBridgeError notStarted();
    static PythonBridgeError bridgeDied();
    // bridgeDied, with the same description, as the adapter throws it when the bridge went away
    // while a request was in flight: the request may be what killed it.
    static PythonBridgeError bridgeDiedDuringRequest();
    static PythonBridgeError serializationFailed();
    // The bridge went away under a request because the recorder asked it to end (stop(),
    // terminateSync()): no fault of the request.
    static PythonBridgeError stopped();

    Kind kind() const { return kind_; }
    // bridgeDied or stopped: no bridge is there to take the next request.
    bool bridgeIsGone() const { return kind_ == Kind::bridgeDied || kind_ == Kind::stopped; }
    // The message of socketError and inferenceError, "" for the other kinds.
    const std::string& detail() const { return detail_; }
    // The time-out of inferenceTimeout, 0 for the other kinds.
    double seconds() const { return seconds_; }
    // The readable description; what() returns the same text.
    std::string description() const { return what(); }

private:
    PythonBridgeError(Kind kind, std::string detail, double seconds, const std::string& description,
                      bool diedDuringRequest = false);

    Kind kind_;
    std::string detail_;
    double seconds_;
};

}  // namespace orvalen::bridge

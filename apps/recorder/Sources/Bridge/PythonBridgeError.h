// PythonBridgeError.h: the errors of the model bridge. Thrown by the bridge adapter and, as
// bridgeDied and notStarted, by the inference queue; the frame analyzer tells the kinds apart.
#pragma once

#include <stdexcept>
#include <string>

namespace orvalen::bridge {

class PythonBridgeError : public std::runtime_error {
public:
    enum class Kind {
        socketError,
        inferenceError,
        inferenceTimeout,
        notStarted,
        bridgeDied,
        serializationFailed
    };

    static PythonBridgeError socketError(const std::string& message);
    static PythonBridgeError inferenceError(const std::string& message);
    static PythonBridgeError inferenceTimeout(double seconds);
    static PythonBridgeError notStarted();
    static PythonBridgeError bridgeDied();
    // bridgeDied, with the same description, as the adapter throws it when the bridge went away
    // while a request was in flight: the request may be what killed it. The queue's refusal while
    // its circuit is open is a plain bridgeDied().
    static PythonBridgeError bridgeDiedDuringRequest();
    static PythonBridgeError serializationFailed();

    Kind kind() const { return kind_; }
    // The message of socketError and inferenceError, "" for the other kinds.
    const std::string& detail() const { return detail_; }
    // The time-out of inferenceTimeout, 0 for the other kinds.
    double seconds() const { return seconds_; }
    // True only for bridgeDiedDuringRequest().
    bool diedDuringRequest() const { return diedDuringRequest_; }
    // The readable description; what() returns the same text.
    std::string description() const { return what(); }

private:
    PythonBridgeError(Kind kind, std::string detail, double seconds, const std::string& description);

    Kind kind_;
    std::string detail_;
    double seconds_;
    bool diedDuringRequest_ = false;
};

}  // namespace orvalen::bridge

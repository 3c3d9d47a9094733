// PythonBridgeErrorTests.cpp: the readable descriptions the queue and the analyzer log, and the
// worker-level cause each bridge error carries to them.
#include <Analysis/InferenceWorkerError.h>
#include <Bridge/PythonBridgeError.h>

#include <gtest/gtest.h>

#include <limits>

namespace orvalen::bridge {
namespace {

TEST(PythonBridgeError, DescriptionsAndKinds) {
    using Cause = analysis::InferenceWorkerError::Cause;
    struct Case {
        PythonBridgeError error;
        PythonBridgeError::Kind kind;
        const char* description;
        Cause cause = Cause::failed;
    };
    const Case cases[] = {
        {PythonBridgeError::socketError("connect() failed after 5 attempts"),
         PythonBridgeError::Kind::socketError, "Unix socket error: connect() failed after 5 attempts"},
        {PythonBridgeError::inferenceError("boom"), PythonBridgeError::Kind::inferenceError,
         "VLM inference error from Python: boom"},
        {PythonBridgeError::inferenceTimeout(180), PythonBridgeError::Kind::inferenceTimeout,
         "VLM inference timed out after 180s"},
        {PythonBridgeError::inferenceTimeout(2.9), PythonBridgeError::Kind::inferenceTimeout,
         "VLM inference timed out after 2s"},
        {PythonBridgeError::inferenceTimeout(-0.5), PythonBridgeError::Kind::inferenceTimeout,
         "VLM inference timed out after 0s"},
        {PythonBridgeError::inferenceTimeout(1e300), PythonBridgeError::Kind::inferenceTimeout,
         "VLM inference timed out after 9223372036854775807s"},
        {PythonBridgeError::inferenceTimeout(std::numeric_limits<double>::quiet_NaN()),
         PythonBridgeError::Kind::inferenceTimeout, "VLM inference timed out after 0s"},
        {PythonBridgeError::notStarted(), PythonBridgeError::Kind::notStarted,
         "PythonBridge not started — call start() first", Cause::notStarted},
        {PythonBridgeError::bridgeDied(), PythonBridgeError::Kind::bridgeDied,
         "Python bridge process died unexpectedly", Cause::workerDied},
        {PythonBridgeError::bridgeDiedDuringRequest(), PythonBridgeError::Kind::bridgeDied,
         "Python bridge process died unexpectedly", Cause::workerDied},
        {PythonBridgeError::serializationFailed(), PythonBridgeError::Kind::serializationFailed,
         "Failed to serialize request to JSON"},
        {PythonBridgeError::stopped(), PythonBridgeError::Kind::stopped,
         "Python bridge was stopped by the recorder", Cause::stopped},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.description;
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.cause(), c.cause) << c.description;
    }
    EXPECT_EQ(PythonBridgeError::socketError("x").detail(), "x");
    EXPECT_EQ(PythonBridgeError::inferenceTimeout(2.5).seconds(), 2.5);
    // Only a death seen during a request carries the marker; a copy keeps it.
    EXPECT_FALSE(PythonBridgeError::bridgeDied().diedDuringRequest());
    const PythonBridgeError died = PythonBridgeError::bridgeDiedDuringRequest();
    EXPECT_TRUE(PythonBridgeError(died).diedDuringRequest());
    // The queue's own errors read exactly like the bridge's.
    EXPECT_STREQ(analysis::InferenceWorkerError::notStarted().what(), PythonBridgeError::notStarted().what());
    EXPECT_STREQ(analysis::InferenceWorkerError::workerDied().what(), PythonBridgeError::bridgeDied().what());
    EXPECT_STREQ(analysis::InferenceWorkerError::stopped().what(), PythonBridgeError::stopped().what());
}

}  // namespace
}  // namespace orvalen::bridge

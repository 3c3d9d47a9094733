// BridgeStateSnapshot.h: what the model bridge is doing, as the bridge adapter reports it
// (PythonInferenceWorker::currentBridgeState) and the status export reads it through its port
// (Status/PipelineReadings.port.h), which so needs nothing of the adapter itself. The state's words
// are those of the status file's "bridge.state". Values only; any thread.
#pragma once

#include <OrvalenFoundation/Clock.h>

#include <optional>
#include <string>

namespace orvalen::bridge {

enum class BridgeState { idle, loading, generating, dead };
std::string toString(BridgeState state);
std::optional<BridgeState> bridgeStateFromString(const std::string& text);

struct BridgeStateSnapshot {
    BridgeState state = BridgeState::idle;
    std::string method;                     // the request in flight, "" otherwise
    std::optional<Clock::TimePoint> since;  // none while idle
};

}  // namespace orvalen::bridge

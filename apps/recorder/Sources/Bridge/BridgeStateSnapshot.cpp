// BridgeStateSnapshot.cpp: the bridge state's words.
#include <Bridge/BridgeStateSnapshot.h>

namespace orvalen::bridge {

std::string toString(BridgeState state) {
    switch (state) {
        case BridgeState::idle:
            return "idle";
        case BridgeState::loading:
            return "loading";
        case BridgeState::generating:
            return "generating";
        case BridgeState::dead:
            return "dead";
    }
    return "idle";
}

std::optional<BridgeState> bridgeStateFromString(const std::string& text) {
    for (const auto state :
         {BridgeState::idle, BridgeState::loading, BridgeState::generating, BridgeState::dead}) {
        if (toString(state) == text) {
            return state;
        }
    }
    return std::nullopt;
}

}  // namespace orvalen::bridge

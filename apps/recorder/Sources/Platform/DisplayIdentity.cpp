// DisplayIdentity.cpp: FNV-1a over a monitor's key.
#include "DisplayIdentity.h"

#include <cstdint>

namespace orvalen::platform {

capture::DisplayId displayIdForKey(const std::string& key) {
    std::uint32_t hash = 2166136261U;
    for (const unsigned char c : key) {
        hash = (hash ^ c) * 16777619U;
    }
    return hash;
}

std::string screenCastStreamKey(const std::optional<std::string>& connector,
                                const std::optional<std::string>& portalStreamId, int xPx, int yPx,
                                int widthPx, int heightPx) {
    if (connector && !connector->empty()) {
        return *connector;
    }
    if (portalStreamId && !portalStreamId->empty()) {
        return "portal:" + *portalStreamId;
    }
    return "portal:" + std::to_string(xPx) + "," + std::to_string(yPx) + ":" + std::to_string(widthPx) + "x" +
           std::to_string(heightPx);
}

}  // namespace orvalen::platform

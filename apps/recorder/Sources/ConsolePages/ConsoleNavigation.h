// ConsoleNavigation.h: the Trust Console's sections, in sidebar order. A section's raw value is
// also its identity; the view model keeps the one shown.
#pragma once

#include <OrvalenFoundation/RawValue.h>

#include <array>
#include <optional>
#include <string_view>

namespace orvalen::console {

enum class Navigation { health, learn, agents, settings, support };

inline constexpr std::array<Navigation, 5> kAllNavigations{
    Navigation::health, Navigation::learn, Navigation::agents, Navigation::settings, Navigation::support};

// "health", "learn", "agents", "settings", "support".
constexpr std::string_view rawValue(Navigation navigation) {
    switch (navigation) {
        case Navigation::health:
            return "health";
        case Navigation::learn:
            return "learn";
        case Navigation::agents:
            return "agents";
        case Navigation::settings:
            return "settings";
        case Navigation::support:
            return "support";
    }
    return "health";
}

// The section whose raw value is exactly `text`; unknown text gives none.
constexpr std::optional<Navigation> navigationFromRawValue(std::string_view text) {
    return caseWithRawValue(kAllNavigations, text);
}

}  // namespace orvalen::console

// EnergyPolicy.cpp: the readable names of the energy policy's shared types.
#include <Capture/EnergyPolicy.port.h>

namespace orvalen::capture {

std::string_view describe(EnergyMode mode) {
    switch (mode) {
        case EnergyMode::opportunity:
            return "opportunity";
        case EnergyMode::performance:
            return "performance";
        case EnergyMode::balanced:
            return "balanced";
        case EnergyMode::conservation:
            return "conservation";
        case EnergyMode::suspended:
            return "suspended";
    }
    return "unknown";
}

std::string_view describe(JobType type) {
    switch (type) {
        case JobType::vlm:
            return "vlm";
        case JobType::llm:
            return "llm";
    }
    return "unknown";
}

}  // namespace orvalen::capture

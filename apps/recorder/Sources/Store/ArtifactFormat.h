// ArtifactFormat.h: the kind of a generated work summary. Its raw value is what the artifact store
// writes into artifacts.type and reads back.
#pragma once

#include <OrvalenFoundation/RawValue.h>

#include <array>
#include <optional>
#include <string_view>

namespace orvalen::store {

enum class ArtifactFormat { standup, card, narrative };

inline constexpr std::array<ArtifactFormat, 3> kAllArtifactFormats{
    ArtifactFormat::standup, ArtifactFormat::card, ArtifactFormat::narrative};

// "standup", "card", "narrative": the raw value, which is also the case name.
constexpr std::string_view rawValue(ArtifactFormat format) {
    switch (format) {
        case ArtifactFormat::standup:
            return "standup";
        case ArtifactFormat::card:
            return "card";
        case ArtifactFormat::narrative:
            return "narrative";
    }
    return "standup";
}

// The format whose raw value is exactly `text`, or nullopt.
constexpr std::optional<ArtifactFormat> artifactFormatFromRawValue(std::string_view text) {
    return caseWithRawValue(kAllArtifactFormats, text);
}

}  // namespace orvalen::store

// ResponseParser.h: reads the vision-language model's reply to a frame batch into one
// FrameDescription per usable "Frame N: description: ... | activity: ... | apps: [...] |
// topics: [...]" line. Lenient by design: thinking blocks are removed, stray lines skipped, free
// activity words mapped onto the eight activity words; nothing here fails or throws.
#pragma once

#include <Store/ObservationStore.port.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::language {

struct ResponseParser {
    // The descriptions of the reply's frame lines in reply order. Numbers are not checked against
    // the batch: a reply may yield more or fewer descriptions than frames, and repeated numbers.
    static std::vector<store::FrameDescription> parseInterleavedOutput(std::string_view reply);

    static std::string stripThinkingTags(std::string_view text);
    // One trimmed reply line; frameIndex stays absent here.
    static std::optional<store::FrameDescription> parseSingleFrame(std::string_view line);
    // Always one of the eight activity words.
    static std::string normalizeActivity(std::string_view text);
    static std::vector<std::string> parseList(std::string_view text);
};

}  // namespace orvalen::language

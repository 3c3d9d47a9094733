// GeneratedAnswerSanitizer.h: cleans the model's answer to the first question up before it is
// shown: one line per point, list markers gone, repeated points dropped (also when only letter case
// or punctuation differs), at most six lines. The model's text is arbitrary; this never fails on it
// (invalid UTF-8 is repaired with U+FFFD). Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvalen::status {

struct SanitizationResult {
    std::string text;        // the kept lines joined with line feeds; empty when nothing is left
    int duplicateCount = 0;  // lines dropped as repeats before the sixth line was kept

    friend bool operator==(const SanitizationResult&, const SanitizationResult&) = default;
};

SanitizationResult sanitizeGeneratedAnswer(std::string_view rawText);

}  // namespace orvalen::status

// SupportBugDraftBuilder.cpp: see SupportBugDraftBuilder.h. The message is edited as code points,
// so that white space around a block is recognised whatever script it is in.
#include "SupportBugDraftBuilder.h"

#include <Support/SupportText.h>

#include <OrvalenFoundation/Characters.h>
#include <OrvalenFoundation/Utf8.h>
#include <OrvalenFoundation/WhiteSpace.h>
#include <OrvalenPrivacy/PIIFilter.h>

#include <charconv>
#include <vector>

namespace orvalen::support {
namespace {

using privacy::PIIFilter;

std::u32string decoded(std::string_view text) {
    return decodeUtf8(toValidUtf8(text)).value_or(std::u32string());
}

std::string coverageText(double percent) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed, 1);
    return written.ec == std::errc() ? std::string(buffer, written.ptr) : std::string("?");
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string joined;
    for (const std::string& piece : pieces) {
        if (!joined.empty()) {
            joined += separator;
        }
        joined += piece;
    }
    return joined;
}

bool hasText(const std::optional<std::string>& value) {
    return value && !trimWhiteSpace(*value).empty();
}

// The text with the first block taken out: the nearest begin marker before the first end marker
// that has one. False when there is no such pair.
bool removeFirstBlock(std::u32string& text, std::u32string_view begin, std::u32string_view end) {
    for (std::size_t endAt = text.find(end); endAt != std::u32string::npos;
         endAt = text.find(end, endAt + 1)) {
        if (endAt < begin.size()) {
            continue;
        }
        const std::size_t beginAt = text.rfind(begin, endAt - begin.size());
        if (beginAt == std::u32string::npos) {
            continue;
        }
        std::size_t before = beginAt;
        while (before > 0 && isWhiteSpace(text[before - 1])) {
            --before;
        }
        std::size_t after = endAt + end.size();
        while (after < text.size() && isWhiteSpace(text[after])) {
            ++after;
        }
        const bool keepApart = before > 0 && after < text.size();
        text.replace(before, after - before, keepApart ? U"\n\n" : U"");
        return true;
    }
    return false;
}

}  // namespace

SupportBugDraftBuilder::Draft SupportBugDraftBuilder::initialBugDraft(
    const std::optional<std::string>& lastErrorMessage) {
    const std::optional<std::string> error = joinedIntoOneLine(
        lastErrorMessage ? std::optional<std::string_view>(*lastErrorMessage) : std::nullopt);
    Draft draft;
    draft.summary =
        error ? "Bug report: " + leadingCharacters(*error, kSummaryErrorCharacters) : "Bug report";
    std::vector<std::string> sections;
    if (error) {
        sections.push_back("Recent error:\n- " + *error);
    }
    sections.push_back("What happened:\n- Describe the bug in plain language.");
    sections.push_back("Expected:\n- What did you expect to happen?");
    sections.push_back("Actual:\n- What happened instead?");
    sections.push_back("Steps to reproduce:\n1. \n2. \n3. ");
    draft.message = join(sections, "\n\n");
    return draft;
}

std::string SupportBugDraftBuilder::renderRecentContext(const SupportContextSnapshot& snapshot,
                                                        const std::filesystem::path& home) {
    std::vector<std::string> lines;
    lines.push_back("Generated at: " + snapshot.generatedAt);
    lines.push_back("Context window: last " + std::to_string(snapshot.windowSeconds / 60) + " minutes");
    lines.push_back(std::string("Recorder likely active: ") +
                    (snapshot.status.recorderLikelyActive ? "Yes" : "No"));
    if (const auto& operational = snapshot.status.operational) {
        lines.push_back("Operational metrics:");
        lines.push_back("  Total frames: " + std::to_string(operational->totalFrames));
        lines.push_back("  Total observations: " + std::to_string(operational->totalObservations));
        lines.push_back("  Pending analysis: " + std::to_string(operational->pendingFrames));
        lines.push_back("  Coverage: " + coverageText(operational->coveragePercent) + "%");
        lines.push_back("  Frames (5min): " + std::to_string(operational->framesLast5Min));
        lines.push_back("  Observations (5min): " + std::to_string(operational->observationsLast5Min));
        if (operational->diagnosis && operational->diagnosisMessage) {
            lines.push_back("  Diagnosis: " + *operational->diagnosis + " — " +
                            *operational->diagnosisMessage);
        }
    }
    if (const auto& bridge = snapshot.status.bridgeHealth) {
        lines.push_back("Bridge health:");
        lines.push_back("  Status: " + bridge->status);
        if (hasText(bridge->lastErrorReason)) {
            lines.push_back("  Last error: " + PIIFilter::redact(*bridge->lastErrorReason));
        }
        if (hasText(bridge->reportTimestamp)) {
            lines.push_back("  Report timestamp: " + *bridge->reportTimestamp);
        }
        if (hasText(bridge->reportPath)) {
            lines.push_back("  Report path: " + withHomeAsTilde(*bridge->reportPath, home));
        }
    }
    if (snapshot.observations.empty()) {
        lines.push_back("Recent observations: none returned by the local CLI.");
    } else {
        lines.push_back("Recent observations:");
        for (const SupportContextObservation& observation : snapshot.observations) {
            std::string line =
                "- " + observation.timestamp + ": " + PIIFilter::redact(observation.vlmDescription);
            const std::string applications = join(observation.applications, ", ");
            if (!applications.empty()) {
                line += " [apps: " + applications + "]";
            }
            lines.push_back(std::move(line));
        }
    }
    return join(lines, "\n");
}

std::string SupportBugDraftBuilder::insertingOrReplacingRecentContext(std::string_view block,
                                                                      std::string_view message) {
    const std::u32string begin = decoded(kBeginMarker);
    const std::u32string end = decoded(kEndMarker);
    std::u32string base = decoded(message);
    while (removeFirstBlock(base, begin, end)) {
    }
    base = std::u32string(trimWhiteSpace(std::u32string_view(base)));
    const std::u32string trimmedBlock(trimWhiteSpace(std::u32string_view(decoded(block))));
    if (trimmedBlock.empty()) {
        return encodeUtf8(base);
    }
    const std::u32string wrapped = begin + U"\n" + trimmedBlock + U"\n" + end;
    return encodeUtf8(base.empty() ? wrapped : base + U"\n\n" + wrapped);
}

}  // namespace orvalen::support

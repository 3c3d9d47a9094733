// SupportBugDraftBuilder.h: the texts the support page writes into its form for the user: the
// first draft of a bug report, which quotes the recorder's last error, and the block of recent
// context from the query tool, which stands at the end of the message between two marker lines.
// Pure text work; any thread.
//
// The block carries what leaves the computer when the user sends it, so it is written for that:
// descriptions and the bridge's last error pass the PII filter (the tool has redacted the
// descriptions already; a second pass changes nothing there), and paths inside the home folder
// are written from "~".
#pragma once

#include <Support/SupportContextSnapshot.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::support {

struct SupportBugDraftBuilder {
    SupportBugDraftBuilder() = delete;

    static constexpr std::string_view kBeginMarker = "--- Recent Orvalen context (added explicitly) ---";
    static constexpr std::string_view kEndMarker = "--- End recent context ---";
    // How many characters of the last error the summary line quotes.
    static constexpr std::size_t kSummaryErrorCharacters = 60;

    struct Draft {
        std::string summary;
        std::string message;
        friend bool operator==(const Draft&, const Draft&) = default;
    };

    // "Bug report: <first 60 characters of the error made one line>" or "Bug report", and a message
    // of sections (the recent error when there is one, what happened, expected, actual, steps).
    static Draft initialBugDraft(const std::optional<std::string>& lastErrorMessage);

    // The block's lines without the marker lines; `home` is the folder written as "~".
    static std::string renderRecentContext(const SupportContextSnapshot& snapshot,
                                           const std::filesystem::path& home);

    // The message with every earlier block taken out and this one, between its markers, at the end
    // after a blank line. An earlier block is an end marker with the begin marker nearest before
    // it; a marker without its partner is the user's text and stays. Where a block stood between
    // two texts, they are kept apart by a blank line.
    static std::string insertingOrReplacingRecentContext(std::string_view block, std::string_view message);
};

}  // namespace orvalen::support

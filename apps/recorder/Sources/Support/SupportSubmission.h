// SupportSubmission.h: one message the user sends from the support page, in the form it travels: a
// JSON object posted to the support service's collection (SupportClient). Plain values and pure
// functions; any thread.
//
// The JSON object carries the members below under their own names, snake case as written. The
// seven required members are always written; an optional member is written only when present (as
// an empty string when it is empty), never as null. Reading takes the same form: the required
// members must be there with their JSON types, an optional one may be missing or null.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalen::support {

// What kind of message the user writes; stored and sent as its raw value.
enum class SupportSubmissionKind { feedback, bug_report, support_request };

// In the kind picker's order.
inline constexpr std::array<SupportSubmissionKind, 3> kAllSupportSubmissionKinds{
    SupportSubmissionKind::feedback, SupportSubmissionKind::bug_report,
    SupportSubmissionKind::support_request};

// "feedback", "bug_report", "support_request".
std::string_view rawValue(SupportSubmissionKind kind);
// "Feedback", "Bug report", "Support request": the kind picker's labels.
std::string_view displayTitle(SupportSubmissionKind kind);
// The kind whose raw value is exactly `text`; unknown text gives none.
std::optional<SupportSubmissionKind> supportSubmissionKindFromRawValue(std::string_view text);

// A text of the submission is not UTF-8, so it cannot be written as JSON.
struct SupportSubmissionEncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SupportSubmission {
    SupportSubmissionKind kind = SupportSubmissionKind::feedback;
    std::string summary;
    std::string message;
    std::optional<std::string> contact_email;
    bool allow_follow_up = false;
    std::string source;
    std::string source_surface;
    std::optional<std::string> app_version;
    std::optional<std::string> os_version;
    bool includes_diagnostics = false;
    std::optional<std::string> diagnostic_summary;
    std::optional<std::string> build_number;
    std::optional<std::string> build_commit;
    std::optional<std::string> bundle_id;

    // The compact JSON object. Throws SupportSubmissionEncodingError.
    std::string encode() const;
    // The submission in a JSON text, or none when the text is not one.
    static std::optional<SupportSubmission> decode(std::string_view text);

    friend bool operator==(const SupportSubmission&, const SupportSubmission&) = default;
};

// The check the support page applies to a reply address before it lets the user ask for a reply:
// after trimming, no white space inside, exactly one "@" with something before it, and a domain
// that holds a "." but neither starts nor ends with one. Nothing else (character set, inner dots,
// lengths) is checked.
struct SupportEmailValidator {
    SupportEmailValidator() = delete;
    static bool isPlausible(std::string_view address);
};

}  // namespace orvalen::support

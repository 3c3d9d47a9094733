// SupportSubmission.cpp: see SupportSubmission.h.
#include "SupportSubmission.h"

#include <OrvalenFoundation/RawValue.h>
#include <OrvalenFoundation/Utf8.h>
#include <OrvalenFoundation/WhiteSpace.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace orvalen::support {
namespace {

using Json = nlohmann::json;

// The members as they map to JSON keys, for both directions.
struct TextMember {
    const char* key;
    std::string SupportSubmission::*field;
};
struct OptionalTextMember {
    const char* key;
    std::optional<std::string> SupportSubmission::*field;
};
struct FlagMember {
    const char* key;
    bool SupportSubmission::*field;
};

constexpr TextMember kTexts[] = {
    {"summary", &SupportSubmission::summary},
    {"message", &SupportSubmission::message},
    {"source", &SupportSubmission::source},
    {"source_surface", &SupportSubmission::source_surface},
};
constexpr OptionalTextMember kOptionalTexts[] = {
    {"contact_email", &SupportSubmission::contact_email},
    {"app_version", &SupportSubmission::app_version},
    {"os_version", &SupportSubmission::os_version},
    {"diagnostic_summary", &SupportSubmission::diagnostic_summary},
    {"build_number", &SupportSubmission::build_number},
    {"build_commit", &SupportSubmission::build_commit},
    {"bundle_id", &SupportSubmission::bundle_id},
};
constexpr FlagMember kFlags[] = {
    {"allow_follow_up", &SupportSubmission::allow_follow_up},
    {"includes_diagnostics", &SupportSubmission::includes_diagnostics},
};

}  // namespace

std::string_view rawValue(SupportSubmissionKind kind) {
    switch (kind) {
        case SupportSubmissionKind::feedback:
            return "feedback";
        case SupportSubmissionKind::bug_report:
            return "bug_report";
        case SupportSubmissionKind::support_request:
            return "support_request";
    }
    return "feedback";
}

std::string_view displayTitle(SupportSubmissionKind kind) {
    switch (kind) {
        case SupportSubmissionKind::feedback:
            return "Feedback";
        case SupportSubmissionKind::bug_report:
            return "Bug report";
        case SupportSubmissionKind::support_request:
            return "Support request";
    }
    return "Feedback";
}

std::optional<SupportSubmissionKind> supportSubmissionKindFromRawValue(std::string_view text) {
    return caseWithRawValue(kAllSupportSubmissionKinds, text);
}

std::string SupportSubmission::encode() const {
    Json object = Json::object();
    object["kind"] = std::string(rawValue(kind));
    for (const auto& [key, field] : kTexts) {
        object[key] = this->*field;
    }
    for (const auto& [key, field] : kOptionalTexts) {
        if (const auto& value = this->*field) {
            object[key] = *value;
        }
    }
    for (const auto& [key, field] : kFlags) {
        object[key] = this->*field;
    }
    try {
        return object.dump();
    } catch (const Json::exception& error) {  // text that is not UTF-8
        throw SupportSubmissionEncodingError(std::string("cannot encode the support submission: ") +
                                             error.what());
    }
}

std::optional<SupportSubmission> SupportSubmission::decode(std::string_view text) {
    const Json object = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    SupportSubmission submission;
    const auto kindMember = object.find("kind");
    if (kindMember == object.end() || !kindMember->is_string()) {
        return std::nullopt;
    }
    const auto kind = supportSubmissionKindFromRawValue(kindMember->get_ref<const std::string&>());
    if (!kind) {
        return std::nullopt;
    }
    submission.kind = *kind;
    for (const auto& [key, field] : kTexts) {
        const auto member = object.find(key);
        if (member == object.end() || !member->is_string()) {
            return std::nullopt;
        }
        submission.*field = member->get<std::string>();
    }
    for (const auto& [key, field] : kOptionalTexts) {
        const auto member = object.find(key);
        if (member == object.end() || member->is_null()) {
            continue;
        }
        if (!member->is_string()) {
            return std::nullopt;
        }
        submission.*field = member->get<std::string>();
    }
    for (const auto& [key, field] : kFlags) {
        const auto member = object.find(key);
        if (member == object.end() || !member->is_boolean()) {
            return std::nullopt;
        }
        submission.*field = member->get<bool>();
    }
    return submission;
}

bool SupportEmailValidator::isPlausible(std::string_view address) {
    const std::u32string trimmed = decodeUtf8(trimWhiteSpace(address)).value_or(std::u32string());
    if (trimmed.empty() || std::any_of(trimmed.begin(), trimmed.end(), isWhiteSpace)) {
        return false;
    }
    const auto at = trimmed.find(U'@');
    if (at == std::u32string::npos || trimmed.find(U'@', at + 1) != std::u32string::npos) {
        return false;  // none, or more than one: not two pieces
    }
    const std::u32string_view local = std::u32string_view(trimmed).substr(0, at);
    const std::u32string_view domain = std::u32string_view(trimmed).substr(at + 1);
    return !local.empty() && !domain.empty() && domain.find(U'.') != std::u32string_view::npos &&
           domain.front() != U'.' && domain.back() != U'.';
}

}  // namespace orvalen::support

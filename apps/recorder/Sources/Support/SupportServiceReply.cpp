// SupportServiceReply.cpp: see SupportServiceReply.h.
#include "SupportServiceReply.h"

#include <OrvalenFoundation/Characters.h>
#include <OrvalenFoundation/Utf8.h>
#include <OrvalenFoundation/WhiteSpace.h>

#include <nlohmann/json.hpp>

#include <unicode/uchar.h>

namespace orvalen::support {
namespace {

// Control characters (U_CONTROL_CHAR: C0, DEL, C1) would let a reply break the status line or
// steer a terminal; they are dropped, and a run of line breaks and tabs becomes one space.
std::string withoutControlCharacters(std::string_view text) {
    const std::u32string decoded = decodeUtf8(toValidUtf8(text)).value_or(std::u32string());
    std::u32string kept;
    for (const char32_t c : decoded) {
        if (isLineBreak(c) || c == U'\t') {
            if (kept.empty() || kept.back() != U' ') {
                kept += U' ';
            }
        } else if (u_charType(static_cast<UChar32>(c)) != U_CONTROL_CHAR) {
            kept += c;
        }
    }
    return encodeUtf8(kept);
}

}  // namespace

std::optional<std::string> extractServerMessage(std::string_view body) {
    if (body.empty()) {
        return std::nullopt;
    }
    const auto document = nlohmann::json::parse(body.substr(0, kMaxReplyBodyBytes), nullptr, false);
    if (!document.is_object()) {
        return std::nullopt;  // also a body that is not JSON (parse gives "discarded")
    }
    const auto message = document.find("message");
    if (message == document.end() || !message->is_string()) {
        return std::nullopt;
    }
    const std::string cleaned = withoutControlCharacters(trimWhiteSpace(message->get<std::string>()));
    const std::string shown = trimWhiteSpace(leadingCharacters(cleaned, kMaxServerMessageCharacters));
    if (shown.empty()) {
        return std::nullopt;
    }
    return shown;
}

std::string userFriendlyMessage(long status, const std::optional<std::string>& serverMessage) {
    std::string text;
    if (status == 400) {
        text = "The support request was rejected. Please review the form and try again.";
    } else if (status == 401 || status == 403) {
        text = "Private support intake is not available right now. Please try again later.";
    } else if (status == 404) {
        text = "The support service could not be reached. Please try again later.";
    } else if (status == 408 || status == 429) {
        text = "The support service is busy. Please wait a moment and try again.";
    } else if (status >= 500 && status <= 599) {
        text = "The support service had a server error. Please try again later.";
    } else {
        text = "The support request could not be submitted right now. Please try again later.";
    }
    if (serverMessage && !serverMessage->empty()) {
        text += " Server message: " + *serverMessage;
    }
    return text;
}

}  // namespace orvalen::support

// SupportContextReply.cpp: one JSON parse, then each object read through its camel-case keys with
// the path of every value kept for the error text.
#include "SupportContextReply.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace orvalen::support {
namespace {

using Json = nlohmann::json;

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// One JSON object of the reply, its members found by their camel-case keys.
class ReplyObject {
public:
    ReplyObject(const Json& value, std::string path) : path_(std::move(path)) {
        if (!value.is_object()) {
            fail(path_.empty() ? "the reply" : path_, "not an object");
        }
        for (const auto& [key, member] : value.items()) {
            members_[camelCaseKey(key)] = &member;  // a later duplicate wins
        }
    }

    std::string text(const char* field) const { return asText(required(field), at(field)); }
    std::optional<std::string> optionalText(const char* field) const {
        const Json* value = optional(field);
        return value ? std::optional(asText(*value, at(field))) : std::nullopt;
    }
    std::int64_t integer(const char* field) const { return asInteger(required(field), at(field)); }
    double number(const char* field) const {
        const Json& value = required(field);
        if (!value.is_number()) {
            fail(at(field), "not a number");
        }
        return value.get<double>();
    }
    bool flag(const char* field) const {
        const Json& value = required(field);
        if (!value.is_boolean()) {
            fail(at(field), "not a boolean");
        }
        return value.get<bool>();
    }
    ReplyObject object(const char* field) const { return ReplyObject(required(field), at(field)); }
    std::optional<ReplyObject> optionalObject(const char* field) const {
        const Json* value = optional(field);
        return value ? std::optional(ReplyObject(*value, at(field))) : std::nullopt;
    }
    // Each element of the array, with its path.
    std::vector<std::pair<const Json*, std::string>> array(const char* field) const {
        const Json& value = required(field);
        if (!value.is_array()) {
            fail(at(field), "not an array");
        }
        std::vector<std::pair<const Json*, std::string>> elements;
        for (std::size_t i = 0; i < value.size(); ++i) {
            elements.emplace_back(&value[i], at(field) + "[" + std::to_string(i) + "]");
        }
        return elements;
    }

    [[noreturn]] static void fail(const std::string& path, const char* problem) {
        throw SupportContextReplyError(path + ": " + problem);
    }
    static std::string asText(const Json& value, const std::string& path) {
        if (!value.is_string()) {
            fail(path, "not a string");
        }
        return value.get<std::string>();
    }
    static std::int64_t asInteger(const Json& value, const std::string& path) {
        if (!value.is_number_integer() ||
            (value.is_number_unsigned() &&
             value.get<std::uint64_t>() >
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            fail(path, "not an integer within 64 bits");
        }
        return value.get<std::int64_t>();
    }

private:
    std::string at(const char* field) const { return path_.empty() ? field : path_ + "." + field; }
    const Json* optional(const char* field) const {
        const auto found = members_.find(field);
        return found == members_.end() || found->second->is_null() ? nullptr : found->second;
    }
    const Json& required(const char* field) const {
        const Json* value = optional(field);
        if (value == nullptr) {
            fail(at(field), "missing");
        }
        return *value;
    }

    std::string path_;
    std::map<std::string, const Json*> members_;
};

SupportContextObservation observationOf(const ReplyObject& object) {
    SupportContextObservation observation{object.text("timestamp"), object.text("vlmDescription"), {}};
    for (const auto& [element, path] : object.array("applications")) {
        observation.applications.push_back(ReplyObject::asText(*element, path));
    }
    return observation;
}

SupportContextOperational operationalOf(const ReplyObject& object) {
    return {object.integer("totalFrames"),      object.integer("totalObservations"),
            object.integer("pendingFrames"),    object.number("coveragePercent"),
            object.optionalText("lastFrameAt"), object.optionalText("lastObservationAt"),
            object.integer("framesLast5Min"),   object.integer("observationsLast5Min"),
            object.optionalText("diagnosis"),   object.optionalText("diagnosisMessage")};
}

SupportContextBridgeHealth bridgeHealthOf(const ReplyObject& object) {
    return {object.text("status"), object.optionalText("lastErrorReason"),
            object.optionalText("reportTimestamp"), object.optionalText("reportPath")};
}

}  // namespace

std::string camelCaseKey(std::string_view key) {
    if (key.find('_') == std::string_view::npos) {
        return std::string(key);
    }
    std::string result;
    bool firstWord = true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(key.find('_', start), key.size());
        const std::string_view word = key.substr(start, end - start);
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char c = word[i];
            const bool startsLetters = i == 0 || isAsciiDigit(word[i - 1]);
            result += !firstWord && isAsciiLetter(c) && startsLetters ? upper(c) : lower(c);
        }
        firstWord = false;
        if (end == key.size()) {
            return result;
        }
        start = end + 1;
    }
}

SupportContextSnapshot decodeSupportContextReply(std::string_view text) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& error) {
        throw SupportContextReplyError(std::string("not JSON: ") + error.what());
    }
    const ReplyObject reply(document, "");
    const ReplyObject meta = reply.object("meta");
    const ReplyObject data = reply.object("data");
    const ReplyObject status = data.object("status");

    SupportContextSnapshot snapshot;
    snapshot.generatedAt = meta.text("currentDatetime");
    snapshot.windowSeconds = data.integer("contextWindowSeconds");
    for (const auto& [element, path] : data.array("recentObservations")) {
        snapshot.observations.push_back(observationOf(ReplyObject(*element, path)));
    }
    snapshot.status.recorderLikelyActive = status.flag("recorderLikelyActive");
    if (const auto operational = status.optionalObject("operational")) {
        snapshot.status.operational = operationalOf(*operational);
    }
    if (const auto bridgeHealth = status.optionalObject("bridgeHealth")) {
        snapshot.status.bridgeHealth = bridgeHealthOf(*bridgeHealth);
    }
    return snapshot;
}

}  // namespace orvalen::support

#include "PipelineSnapshot.h"

#include <OrvalenFoundation/IsoTime.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace orvalen::query {

namespace {

using nlohmann::json;

// Thrown inside the decoder only, to leave at the first fault; decodePipelineSnapshot turns it
// into nullopt.
struct Undecodable {};

const json& member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        throw Undecodable{};
    }
    return *found;
}

// Missing and null both mean absent.
const json* optionalMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

const json& objectMember(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_object()) {
        throw Undecodable{};
    }
    return value;
}

std::string text(const json& value) {
    if (!value.is_string()) {
        throw Undecodable{};
    }
    return value.get<std::string>();
}

bool boolean(const json& value) {
    if (!value.is_boolean()) {
        throw Undecodable{};
    }
    return value.get<bool>();
}

double number(const json& value) {
    if (!value.is_number()) {
        throw Undecodable{};
    }
    return value.get<double>();
}

// A JSON integer in [minimum, maximum]; a number written with a fraction part counts when it is
// integral, as other JSON readers of this file accept it.
std::int64_t integer(const json& value, std::int64_t minimum = std::numeric_limits<std::int64_t>::min(),
                     std::int64_t maximum = std::numeric_limits<std::int64_t>::max()) {
    std::int64_t result = 0;
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw Undecodable{};
        }
        result = static_cast<std::int64_t>(unsignedValue);
    } else if (value.is_number_integer()) {
        result = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double floating = value.get<double>();
        // 2^63 is the first double past the range; -2^63 itself is in range.
        if (floating != std::trunc(floating) || floating < -9223372036854775808.0 ||
            floating >= 9223372036854775808.0) {
            throw Undecodable{};
        }
        result = static_cast<std::int64_t>(floating);
    } else {
        throw Undecodable{};
    }
    if (result < minimum || result > maximum) {
        throw Undecodable{};
    }
    return result;
}

PipelineSnapshot::Date date(const json& value) {
    const auto parsed = parseInternetDateTime(text(value));
    if (!parsed) {
        throw Undecodable{};
    }
    return *parsed;
}

std::optional<std::string> optionalText(const json& object, const char* key) {
    const json* value = optionalMember(object, key);
    return value ? std::optional(text(*value)) : std::nullopt;
}

std::optional<PipelineSnapshot::Date> optionalDate(const json& object, const char* key) {
    const json* value = optionalMember(object, key);
    return value ? std::optional(date(*value)) : std::nullopt;
}

PipelineSnapshot decodeObject(const json& root) {
    if (!root.is_object()) {
        throw Undecodable{};
    }
    PipelineSnapshot snapshot;
    snapshot.updatedAt = date(member(root, "updatedAt"));

    const json& capture = objectMember(root, "capture");
    snapshot.capture.state = text(member(capture, "state"));
    snapshot.capture.reason = optionalText(capture, "reason");

    const json& analysis = objectMember(root, "analysis");
    snapshot.analysis.phase = text(member(analysis, "phase"));
    snapshot.analysis.since = optionalDate(analysis, "since");

    const json& queue = objectMember(root, "queue");
    snapshot.queue.depth = integer(member(queue, "depth"));
    snapshot.queue.realtime = integer(member(queue, "realtime"));
    snapshot.queue.normal = integer(member(queue, "normal"));
    snapshot.queue.critical = integer(member(queue, "critical"));
    snapshot.queue.currentJobLabel = text(member(queue, "currentJobLabel"));
    snapshot.queue.isProcessing = boolean(member(queue, "isProcessing"));
    snapshot.queue.circuitOpen = boolean(member(queue, "circuitOpen"));
    snapshot.queue.energyMode = text(member(queue, "energyMode"));

    const json& bridge = objectMember(root, "bridge");
    snapshot.bridge.state = text(member(bridge, "state"));
    snapshot.bridge.method = text(member(bridge, "method"));
    snapshot.bridge.pid =
        static_cast<std::int32_t>(integer(member(bridge, "pid"), std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max()));
    snapshot.bridge.since = optionalDate(bridge, "since");

    const json& gliner = objectMember(root, "gliner");
    snapshot.gliner.active = boolean(member(gliner, "active"));
    snapshot.gliner.since = optionalDate(gliner, "since");

    const json& backfill = objectMember(root, "backfill");
    snapshot.backfill.active = boolean(member(backfill, "active"));
    snapshot.backfill.attempted = integer(member(backfill, "attempted"));
    snapshot.backfill.enriched = integer(member(backfill, "enriched"));

    const json& cpu = objectMember(root, "cpu");
    snapshot.cpu.recorderRSS_GB = number(member(cpu, "recorderRSS_GB"));
    snapshot.cpu.bridgeRSS_GB = number(member(cpu, "bridgeRSS_GB"));
    snapshot.cpu.bridgeCPU_pct = number(member(cpu, "bridgeCPU_pct"));
    return snapshot;
}

bool readDigits(std::string_view text, size_t position, size_t count, int& value) {
    value = 0;
    for (size_t i = position; i < position + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

unsigned daysInMonth(int year, int month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseInternetDateTime(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss followed by Z or +HH:MM / -HH:MM.
    if (text.size() != 20 && text.size() != 25) {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month) || text[7] != '-' ||
        !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour) ||
        text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' ||
        !readDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') {
            return std::nullopt;
        }
    } else {
        int offsetHours = 0, offsetMinutes = 0;
        if ((text[19] != '+' && text[19] != '-') || !readDigits(text, 20, 2, offsetHours) ||
            text[22] != ':' || !readDigits(text, 23, 2, offsetMinutes) || offsetHours > 23 ||
            offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[19] == '-' ? -1 : 1);
    }
    const std::int64_t seconds =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
        minute * 60 + second - offsetSeconds;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::optional<PipelineSnapshot> decodePipelineSnapshot(std::string_view text) {
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {
        return std::nullopt;
    }
    try {
        return decodeObject(root);
    } catch (const Undecodable&) {
        return std::nullopt;
    }
}

}  // namespace orvalen::query

// PipelineSnapshot.cpp: see PipelineSnapshot.h.
#include "PipelineSnapshot.h"

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/IsoTime.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace orvalen::statusfiles {

namespace {

using nlohmann::json;

// Thrown inside the decoder only, to leave at the first fault; decode() turns it into nullopt.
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

// A list of texts, empty when the key is missing.
std::vector<std::string> optionalTexts(const json& object, const char* key) {
    std::vector<std::string> texts;
    if (const json* list = optionalMember(object, key)) {
        if (!list->is_array()) {
            throw Undecodable{};
        }
        for (const json& item : *list) {
            texts.push_back(text(item));
        }
    }
    return texts;
}

std::optional<PipelineSnapshot::Date> optionalDate(const json& object, const char* key) {
    const json* value = optionalMember(object, key);
    return value ? std::optional(date(*value)) : std::nullopt;
}

// nlohmann writes a NaN or an infinity as null, which no reader takes for a number.
double finite(double value, const char* key) {
    if (!std::isfinite(value)) {
        throw PipelineSnapshotError(std::string("cannot encode the pipeline status: cpu.") + key +
                                    " is not a finite number");
    }
    return value;
}

void putOptionalDate(json& object, const char* key, const std::optional<PipelineSnapshot::Date>& date) {
    if (date) {
        object[key] = formatIsoUtc(*date);
    }
}

json encodeObject(const PipelineSnapshot& snapshot) {
    json capture = {{"state", snapshot.capture.state}};
    if (snapshot.capture.reason) {
        capture["reason"] = *snapshot.capture.reason;
    }
    if (!snapshot.capture.reasons.empty()) {
        capture["reasons"] = snapshot.capture.reasons;
    }
    if (!snapshot.capture.monitorsNotRecorded.empty()) {
        capture["monitorsNotRecorded"] = snapshot.capture.monitorsNotRecorded;
    }
    if (snapshot.capture.analysisCannotRunUntil) {
        capture["analysisCannotRunUntil"] = *snapshot.capture.analysisCannotRunUntil;
    }
    if (snapshot.capture.remedy) {
        capture["remedy"] = *snapshot.capture.remedy;
    }
    if (snapshot.capture.remedyWhy) {
        capture["remedyWhy"] = *snapshot.capture.remedyWhy;
    }
    if (snapshot.capture.diskFreeBytes) {
        capture["diskFreeBytes"] = *snapshot.capture.diskFreeBytes;
    }
    if (snapshot.capture.diskNeededBytes) {
        capture["diskNeededBytes"] = *snapshot.capture.diskNeededBytes;
    }
    json analysis = {{"phase", snapshot.analysis.phase}};
    putOptionalDate(analysis, "since", snapshot.analysis.since);
    if (snapshot.analysis.reason) {
        analysis["reason"] = *snapshot.analysis.reason;
    }
    json queue = {{"depth", snapshot.queue.depth},
                  {"realtime", snapshot.queue.realtime},
                  {"normal", snapshot.queue.normal},
                  {"critical", snapshot.queue.critical},
                  {"currentJobLabel", snapshot.queue.currentJobLabel},
                  {"isProcessing", snapshot.queue.isProcessing},
                  {"circuitOpen", snapshot.queue.circuitOpen},
                  {"energyMode", snapshot.queue.energyMode}};
    if (snapshot.queue.waitingFrames) {
        queue["waitingFrames"] = *snapshot.queue.waitingFrames;
    }
    json bridge = {
        {"state", snapshot.bridge.state}, {"method", snapshot.bridge.method}, {"pid", snapshot.bridge.pid}};
    putOptionalDate(bridge, "since", snapshot.bridge.since);
    json gliner = {{"active", snapshot.gliner.active}};
    putOptionalDate(gliner, "since", snapshot.gliner.since);
    const json backfill = {{"active", snapshot.backfill.active},
                           {"attempted", snapshot.backfill.attempted},
                           {"enriched", snapshot.backfill.enriched}};
    const json cpu = {{"recorderRSS_GB", finite(snapshot.cpu.recorderRSS_GB, "recorderRSS_GB")},
                      {"bridgeRSS_GB", finite(snapshot.cpu.bridgeRSS_GB, "bridgeRSS_GB")},
                      {"bridgeCPU_pct", finite(snapshot.cpu.bridgeCPU_pct, "bridgeCPU_pct")}};
    return {{"updatedAt", formatIsoUtc(snapshot.updatedAt)},
            {"capture", std::move(capture)},
            {"analysis", std::move(analysis)},
            {"queue", std::move(queue)},
            {"bridge", std::move(bridge)},
            {"gliner", std::move(gliner)},
            {"backfill", backfill},
            {"cpu", cpu}};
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
    snapshot.capture.reasons = optionalTexts(capture, "reasons");
    snapshot.capture.monitorsNotRecorded = optionalTexts(capture, "monitorsNotRecorded");
    snapshot.capture.remedy = optionalText(capture, "remedy");
    snapshot.capture.analysisCannotRunUntil = optionalText(capture, "analysisCannotRunUntil");
    snapshot.capture.remedyWhy = optionalText(capture, "remedyWhy");
    if (const json* free = optionalMember(capture, "diskFreeBytes")) {
        snapshot.capture.diskFreeBytes = integer(*free);
    }
    if (const json* needed = optionalMember(capture, "diskNeededBytes")) {
        snapshot.capture.diskNeededBytes = integer(*needed);
    }

    const json& analysis = objectMember(root, "analysis");
    snapshot.analysis.phase = text(member(analysis, "phase"));
    snapshot.analysis.since = optionalDate(analysis, "since");
    snapshot.analysis.reason = optionalText(analysis, "reason");

    const json& queue = objectMember(root, "queue");
    snapshot.queue.depth = integer(member(queue, "depth"));
    snapshot.queue.realtime = integer(member(queue, "realtime"));
    snapshot.queue.normal = integer(member(queue, "normal"));
    snapshot.queue.critical = integer(member(queue, "critical"));
    snapshot.queue.currentJobLabel = text(member(queue, "currentJobLabel"));
    snapshot.queue.isProcessing = boolean(member(queue, "isProcessing"));
    snapshot.queue.circuitOpen = boolean(member(queue, "circuitOpen"));
    snapshot.queue.energyMode = text(member(queue, "energyMode"));
    if (const json* waiting = optionalMember(queue, "waitingFrames")) {
        snapshot.queue.waitingFrames = integer(*waiting);
    }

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

}  // namespace

std::filesystem::path PipelineSnapshot::statusPath(const Environment& environment) {
    return orvalenDataFolder(environment) / kFileName;
}

std::string PipelineSnapshot::encode() const {
    const json object = encodeObject(*this);
    try {
        return object.dump();
    } catch (const json::exception& error) {  // text that is not UTF-8
        throw PipelineSnapshotError(std::string("cannot encode the pipeline status: ") + error.what());
    }
}

std::optional<PipelineSnapshot> PipelineSnapshot::read(const std::filesystem::path& path) {
    const WholeFile file = readWholeFile(path, kLongestFile);
    return file.outcome == WholeFile::Outcome::read ? decode(file.bytes) : std::nullopt;
}

std::optional<PipelineSnapshot> PipelineSnapshot::decode(std::string_view text) {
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

}  // namespace orvalen::statusfiles

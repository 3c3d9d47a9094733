// BridgeFailureReport.cpp: encoding, atomic replacement and strict decoding of the report file.
#include "BridgeFailureReport.h"

#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/HomeFolder.h>

#include <nlohmann/json.hpp>

namespace orvalen::bridge {
namespace {

const char* const fileName = "last-bridge-error.json";

}  // namespace

std::filesystem::path BridgeFailureReport::reportPath(const Environment& environment) {
    return orvalenDataFolder(environment) / fileName;
}

std::string BridgeFailureReport::encode() const {
    // nlohmann's object keeps its keys sorted, which is the file's order.
    const nlohmann::json object = {{"timestamp", timestamp},   {"pythonPath", pythonPath},
                                   {"bridgePath", bridgePath}, {"modelId", modelId},
                                   {"socketPath", socketPath}, {"reason", reason}};
    try {
        return object.dump(2);
    } catch (const nlohmann::json::exception& error) {  // text that is not UTF-8
        throw BridgeFailureReportError(std::string("cannot encode the bridge failure report: ") +
                                       error.what());
    }
}

void BridgeFailureReport::write(const Environment& environment) const {
    const auto path = reportPath(environment);
    const auto bytes = encode();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw BridgeFailureReportError("cannot create " + path.parent_path().string() + ": " +
                                       error.message());
    }
    try {
        writeFileAtomically(path, bytes);
    } catch (const AtomicWriteError& writeError) {
        throw BridgeFailureReportError(writeError.what());
    }
}

void BridgeFailureReport::clear(const Environment& environment) {
    try {
        std::error_code ignored;
        std::filesystem::remove(reportPath(environment), ignored);
    } catch (const HomeFolderError&) {
    }
}

std::optional<BridgeFailureReport> BridgeFailureReport::decode(std::string_view json) {
    const auto object = nlohmann::json::parse(json, nullptr, false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    BridgeFailureReport report;
    const std::pair<const char*, std::string*> fields[] = {
        {"timestamp", &report.timestamp},   {"pythonPath", &report.pythonPath},
        {"bridgePath", &report.bridgePath}, {"modelId", &report.modelId},
        {"socketPath", &report.socketPath}, {"reason", &report.reason},
    };
    for (const auto& [key, field] : fields) {
        const auto member = object.find(key);
        if (member == object.end() || !member->is_string()) {
            return std::nullopt;
        }
        *field = member->get<std::string>();
    }
    return report;
}

std::optional<BridgeFailureReport> BridgeFailureReport::read(const Environment& environment) {
    try {
        const auto contents = readFileContents(reportPath(environment));
        return contents ? decode(*contents) : std::nullopt;
    } catch (const HomeFolderError&) {
        return std::nullopt;
    }
}

}  // namespace orvalen::bridge

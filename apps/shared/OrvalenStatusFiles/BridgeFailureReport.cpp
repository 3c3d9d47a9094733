// BridgeFailureReport.cpp: see BridgeFailureReport.h.
#include "BridgeFailureReport.h"

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/HomeFolder.h>

#include <nlohmann/json.hpp>

#include <utility>

namespace orvalen::statusfiles {

std::filesystem::path BridgeFailureReport::reportPath(const Environment& environment) {
    return orvalenDataFolder(environment) / kFileName;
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

std::optional<BridgeFailureReport> BridgeFailureReport::decode(std::string_view text) {
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    BridgeFailureReport report;
    const std::pair<const char*, std::string*> members[] = {
        {"timestamp", &report.timestamp},   {"pythonPath", &report.pythonPath},
        {"bridgePath", &report.bridgePath}, {"modelId", &report.modelId},
        {"socketPath", &report.socketPath}, {"reason", &report.reason},
    };
    for (const auto& [key, field] : members) {
        const auto member = object.find(key);
        if (member == object.end() || !member->is_string()) {
            return std::nullopt;
        }
        *field = member->get<std::string>();
    }
    return report;
}

std::optional<BridgeFailureReport> BridgeFailureReport::read(const std::filesystem::path& path) {
    const WholeFile file = readWholeFile(path, kLongestFile);
    return file.outcome == WholeFile::Outcome::read ? decode(file.bytes) : std::nullopt;
}

}  // namespace orvalen::statusfiles

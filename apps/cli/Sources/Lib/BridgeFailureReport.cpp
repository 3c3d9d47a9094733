#include "BridgeFailureReport.h"

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/HomeFolder.h>

#include <nlohmann/json.hpp>

namespace orvalen::query {

std::filesystem::path BridgeFailureReport::reportPath() {
    return orvalenDataFolder() / "last-bridge-error.json";
}

std::optional<BridgeFailureReport> BridgeFailureReport::read(const std::filesystem::path& path) {
    const auto contents = readFileContents(path);
    return contents ? decode(*contents) : std::nullopt;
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

}  // namespace orvalen::query

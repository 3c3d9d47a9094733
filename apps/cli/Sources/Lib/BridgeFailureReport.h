// BridgeFailureReport.h: the query tool's reader of ~/.orvalen/last-bridge-error.json, the record the
// recorder's bridge adapter leaves when a start-up of the model bridge fails and deletes when the
// bridge next becomes ready. The recorder writes it pretty-printed with sorted keys; this side only
// reads it. A file that is missing, unreadable or not exactly six text members means "no report".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::query {

struct BridgeFailureReport {
    std::string timestamp;  // ISO 8601 in UTC, as the recorder wrote it
    std::string pythonPath;
    std::string bridgePath;
    std::string modelId;
    std::string socketPath;
    std::string reason;

    bool operator==(const BridgeFailureReport&) const = default;

    // <data folder>/last-bridge-error.json. Throws HomeFolderError when no home folder is known.
    static std::filesystem::path reportPath();
    // The decoded report at `path`, or nullopt when the file is missing, unreadable or does not decode.
    static std::optional<BridgeFailureReport> read(const std::filesystem::path& path);
    // Decodes the file's text: a JSON object whose six members are all present and all texts
    // (other members are ignored).
    static std::optional<BridgeFailureReport> decode(std::string_view text);
};

}  // namespace orvalen::query

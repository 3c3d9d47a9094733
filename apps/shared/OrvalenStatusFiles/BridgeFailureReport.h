// BridgeFailureReport.h: ~/.orvalen/last-bridge-error.json, what the recorder tried and why the model
// bridge failed to start. The recorder writes it at each handled start-up failure and deletes it at
// the next successful start-up (Bridge/BridgeFailureReportFile.h); the file outlives the recorder, so
// the query tool's status and the support page can show the last failure while it is not running.
//
// The file is one JSON object holding exactly six text members, pretty-printed (two-space indent,
// one member a line) with its keys sorted (bridgePath, modelId, pythonPath, reason, socketPath,
// timestamp) and no trailing newline. Readers do not depend on the layout or on whether "/" is
// escaped, and ignore members they do not know; a file that lacks one of the six, or holds one that
// is not a text, is no report at all.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalen::statusfiles {

struct BridgeFailureReportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct BridgeFailureReport {
    static constexpr const char* kFileName = "last-bridge-error.json";
    // A report is a few lines; a reader refuses a file longer than this rather than take its memory.
    static constexpr std::size_t kLongestFile = 1 << 20;

    std::string timestamp;   // when the failure was handled, in UTC: "2026-03-01T09:30:00Z"
    std::string pythonPath;  // the managed interpreter as configured, links not resolved
    std::string bridgePath;  // the bridge script the recorder launched
    std::string modelId;     // the model the bridge was asked to load
    std::string socketPath;  // the Unix socket the recorder connects to
    std::string reason;      // why the start-up failed

    // <home>/.orvalen/last-bridge-error.json. Throws HomeFolderError without a home folder.
    static std::filesystem::path reportPath(const Environment& environment = processEnvironment());

    // The file's text. Throws BridgeFailureReportError when a member is not UTF-8.
    std::string encode() const;
    // The report in a file's text, or nullopt when the text is not a report.
    static std::optional<BridgeFailureReport> decode(std::string_view text);
    // The report at `path`, or nullopt when the file is missing, unreadable, longer than kLongestFile
    // or not a report.
    static std::optional<BridgeFailureReport> read(const std::filesystem::path& path);

    friend bool operator==(const BridgeFailureReport&, const BridgeFailureReport&) = default;
};

}  // namespace orvalen::statusfiles

// BridgeFailureReport.h: ~/.orvalen/last-bridge-error.json, what the recorder tried and why the
// model bridge failed to start. Written at each handled start-up failure, deleted by the next
// successful start-up; the file outlives the recorder so status and support pages can show it.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalen::bridge {

struct BridgeFailureReportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct BridgeFailureReport {
    std::string timestamp;   // "2026-03-01T09:30:00Z"
    std::string pythonPath;  // the managed interpreter as configured, links not resolved
    std::string bridgePath;
    std::string modelId;
    std::string socketPath;
    std::string reason;

    // <home>/.orvalen/last-bridge-error.json. Throws HomeFolderError without a home folder.
    static std::filesystem::path reportPath(const Environment& environment = processEnvironment());

    // Writes the file atomically: pretty-printed JSON, keys sorted, no trailing newline. Throws
    // BridgeFailureReportError (or HomeFolderError); a failed write leaves any earlier file whole.
    void write(const Environment& environment = processEnvironment()) const;

    // Deletes the file; every failure, a missing file included, is ignored.
    static void clear(const Environment& environment = processEnvironment());

    // The report of a JSON object holding all six members as strings; nullopt otherwise.
    static std::optional<BridgeFailureReport> decode(std::string_view json);
    // The report on disk; nullopt when there is none or it does not decode.
    static std::optional<BridgeFailureReport> read(const Environment& environment = processEnvironment());

    std::string encode() const;

    friend bool operator==(const BridgeFailureReport&, const BridgeFailureReport&) = default;
};

}  // namespace orvalen::bridge

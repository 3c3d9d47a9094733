// SupportDiagnostics.h: the facts about this recorder a support message may carry (version, build,
// system, where the program is installed, whether the query tool's copy is current, why analysis
// cannot run, the model bridge's last start-up failure) and the support-safe summary of them that
// the support page shows, copies and sends.
//
// The summary leaves the computer, so each value in it is made safe first: the home folder's path
// is written as "~", line breaks are made spaces, and a value is cut to kMaxValueCharacters (a
// failure's reason can be long and quote anything). The snapshot's fields are sent on their own
// too, and hold the same safe values.
//
// collect() reads files (both copies of the query tool in full, for their digests), so it belongs
// on a background thread; it never fails: every missing fact has its fallback. No cache.
#pragma once

#include <OrvalenFoundation/Environment.h>
#include <OrvalenStatusFiles/BridgeFailureReport.h>
#include <Setup/CLIInstaller.h>
#include <Support/OperatingSystemVersion.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::support {

struct SupportDiagnosticsSnapshot {
    std::string appVersion;  // "unknown" when the build has none
    std::optional<std::string> buildNumber;
    std::optional<std::string> buildCommit;  // the seven-character short commit id
    std::string osVersion;
    // What identifies this installation: the recorder's program, with the home folder as "~" (a
    // build in a checkout, or an installed copy). Sent as the record's bundle_id.
    std::optional<std::string> bundleID;
    std::string supportSafeSummary;

    friend bool operator==(const SupportDiagnosticsSnapshot&, const SupportDiagnosticsSnapshot&) = default;
};

// Who the running recorder is, as the build stamped it; an empty text is no value.
struct BuildIdentity {
    std::string version;
    std::string number;
    std::string commit;  // "unknown" is no value either

    static BuildIdentity ofThisBuild();
};

// Where collect() finds its facts.
struct SupportDiagnosticsSources {
    const Environment& environment;          // the home folder, ORVALEN_CLI_PATH
    std::filesystem::path executableFolder;  // the recorder's program and its own query tool
    BuildIdentity build = BuildIdentity::ofThisBuild();
    std::filesystem::path osReleaseFile = kOsReleaseFile;
    // Why analysis cannot run, as the Trust Console says it; none while it can or may yet.
    std::optional<std::string> analysisUnavailable = std::nullopt;
};

struct SupportDiagnostics {
    SupportDiagnostics() = delete;

    static constexpr std::size_t kMaxValueCharacters = 200;

    static SupportDiagnosticsSnapshot collect(const SupportDiagnosticsSources& sources);

    // The summary's lines, joined with "\n": "App version: ", "Build number: ", "Build commit: ",
    // "Linux: ", "Program: " (absent values as "unknown"), "CLI sync: " and the state, "Analysis:
    // unavailable: <reason>" while analysis cannot run, then the bridge's last failure (its time,
    // reason and report file) or "Bridge last failure: none", with " (it has not started)" while
    // analysis cannot run. `home` is written as "~"; none when there is no home folder.
    static std::string makeSupportSafeSummary(
        const SupportDiagnosticsSnapshot& facts, const setup::CLISyncStatus& cliSync,
        const std::optional<std::string>& analysisUnavailable,
        const std::optional<statusfiles::BridgeFailureReport>& bridgeFailure,
        const std::optional<std::filesystem::path>& home);
};

}  // namespace orvalen::support

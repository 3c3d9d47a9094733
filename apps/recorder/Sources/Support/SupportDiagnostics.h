// SupportDiagnostics.h: the facts about this recorder a support message may carry (version, build,
// system, whether the query tool's copy is current, the model bridge's last start-up failure) and
// the support-safe summary of them that the support page shows, copies and sends.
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
    std::string appVersion;                 // "unknown" when the build has none
    std::optional<std::string> buildNumber;
    std::optional<std::string> buildCommit;  // the seven-character short commit id
    std::string osVersion;
    std::optional<std::string> bundleID;    // the application id
    std::string supportSafeSummary;

    friend bool operator==(const SupportDiagnosticsSnapshot&, const SupportDiagnosticsSnapshot&) = default;
};

// Who the running recorder is, as the build stamped it; an empty text is no value.
struct BuildIdentity {
    std::string version;
    std::string number;
    std::string commit;  // "unknown" is no value either
    std::string applicationId;

    static BuildIdentity ofThisBuild();
};

// Where collect() finds its facts.
struct SupportDiagnosticsSources {
    const Environment& environment;           // the home folder, ORVALEN_CLI_PATH
    std::filesystem::path executableFolder;   // where the recorder's own query tool sits
    BuildIdentity build = BuildIdentity::ofThisBuild();
    std::filesystem::path osReleaseFile = kOsReleaseFile;
};

struct SupportDiagnostics {
    SupportDiagnostics() = delete;

    static constexpr std::size_t kMaxValueCharacters = 200;

    static SupportDiagnosticsSnapshot collect(const SupportDiagnosticsSources& sources);

    // The summary's lines, joined with "\n": "App version: ", "Build number: ", "Build commit: ",
    // "Linux: ", "Bundle ID: " (absent values as "unknown"), "CLI sync: " and the state, then the
    // bridge's last failure (its time, reason and report file) or "Bridge last failure: none".
    // `home` is written as "~"; none when there is no home folder.
    static std::string makeSupportSafeSummary(const SupportDiagnosticsSnapshot& facts, const setup::CLISyncStatus& cliSync,
                                              const std::optional<statusfiles::BridgeFailureReport>& bridgeFailure,
                                              const std::optional<std::filesystem::path>& home);
};

}  // namespace orvalen::support

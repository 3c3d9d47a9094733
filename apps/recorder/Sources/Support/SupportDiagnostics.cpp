// SupportDiagnostics.cpp: see SupportDiagnostics.h.
#include "SupportDiagnostics.h"

#include <Support/SupportText.h>

#include <OrvalenFoundation/BuildStamp.h>
#include <OrvalenFoundation/HomeFolder.h>

#include <vector>

namespace orvalen::support {
namespace {

std::optional<std::string> present(std::string text) {
    return text.empty() ? std::nullopt : std::optional(std::move(text));
}

std::string cliSyncText(const setup::CLISyncStatus& status) {
    switch (status.kind) {
        case setup::CLISyncStatus::Kind::inSync:
            return "in sync";
        case setup::CLISyncStatus::Kind::missingInstalled:
            return "missing installed";
        case setup::CLISyncStatus::Kind::missingBundled:
            return "missing bundled";
        case setup::CLISyncStatus::Kind::outOfSync:
            break;
    }
    return "OUT OF SYNC (bundled: " + status.bundledSHA + ", installed: " + status.installedSHA + ")";
}

}  // namespace

BuildIdentity BuildIdentity::ofThisBuild() {
    return {orvalen::buildVersion(), orvalen::buildNumber(), orvalen::buildCommit()};
}

SupportDiagnosticsSnapshot SupportDiagnostics::collect(const SupportDiagnosticsSources& sources) {
    std::optional<std::filesystem::path> home;
    try {
        home = resolveHomeFolder(sources.environment);
    } catch (const HomeFolderError&) {
        // No home folder: no report to read, and nothing to write as "~".
    }
    const std::filesystem::path homeForValues = home.value_or(std::filesystem::path());
    const auto safe = [&](const std::string& value) {
        return summaryValue(value, homeForValues, kMaxValueCharacters);
    };
    const auto safeOptional = [&](const std::string& value) { return present(safe(value)); };

    SupportDiagnosticsSnapshot snapshot;
    snapshot.appVersion = present(safe(sources.build.version)).value_or("unknown");
    snapshot.buildNumber = safeOptional(sources.build.number);
    snapshot.buildCommit =
        sources.build.commit == "unknown" ? std::nullopt : safeOptional(sources.build.commit);
    snapshot.osVersion = safe(operatingSystemVersion(sources.osReleaseFile));
    // On Linux no bundle names the application: the program's place tells one installation from
    // another (a checkout's build, an installed copy).
    snapshot.bundleID = sources.executableFolder.empty()
                            ? std::nullopt
                            : safeOptional((sources.executableFolder / "orvalen").string());

    std::optional<statusfiles::BridgeFailureReport> report;
    if (home) {
        report = statusfiles::BridgeFailureReport::read(*home / ".orvalen" /
                                                        statusfiles::BridgeFailureReport::kFileName);
    }
    const setup::CLISyncStatus cliSync =
        setup::CLIInstaller::checkCLISync(sources.executableFolder, sources.environment);
    snapshot.supportSafeSummary =
        makeSupportSafeSummary(snapshot, cliSync, sources.analysisUnavailable, report, home);
    return snapshot;
}

std::string SupportDiagnostics::makeSupportSafeSummary(
    const SupportDiagnosticsSnapshot& facts, const setup::CLISyncStatus& cliSync,
    const std::optional<std::string>& analysisUnavailable,
    const std::optional<statusfiles::BridgeFailureReport>& bridgeFailure,
    const std::optional<std::filesystem::path>& home) {
    const std::filesystem::path homeForValues = home.value_or(std::filesystem::path());
    const auto safe = [&](const std::string& value) {
        return summaryValue(value, homeForValues, kMaxValueCharacters);
    };
    const auto orUnknown = [&](const std::optional<std::string>& value) {
        return value ? safe(*value) : "unknown";
    };

    std::vector<std::string> lines = {
        "App version: " + safe(facts.appVersion),        "Build number: " + orUnknown(facts.buildNumber),
        "Build commit: " + orUnknown(facts.buildCommit), "Linux: " + safe(facts.osVersion),
        "Program: " + orUnknown(facts.bundleID),         "CLI sync: " + cliSyncText(cliSync),
    };
    if (analysisUnavailable) {
        lines.push_back("Analysis: unavailable: " + safe(*analysisUnavailable));
    }
    if (bridgeFailure) {
        lines.push_back("Bridge last failure: " + safe(bridgeFailure->timestamp));
        lines.push_back("Bridge last failure reason: " + safe(bridgeFailure->reason));
        lines.push_back("Bridge last failure report: ~/.orvalen/" +
                        std::string(statusfiles::BridgeFailureReport::kFileName));
    } else {
        // No failure of a bridge that never started says nothing about analysis: the line above does.
        lines.push_back(analysisUnavailable ? "Bridge last failure: none (it has not started)"
                                            : "Bridge last failure: none");
    }
    std::string summary;
    for (const std::string& line : lines) {
        summary += summary.empty() ? line : "\n" + line;
    }
    return summary;
}

}  // namespace orvalen::support

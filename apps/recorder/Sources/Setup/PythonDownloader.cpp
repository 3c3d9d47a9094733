// PythonDownloader.cpp: see PythonDownloader.h.
#include "PythonDownloader.h"

#include "HostFacts.h"
#include "SafeArchiveExtraction.h"
#include <Foundation/SettingsTable.h>
#include <Foundation/Sha256.h>
#include "StagingFolder.h"

#include <OrvalenFoundation/HomeFolder.h>

namespace orvalen::setup {
namespace {

// python-build-standalone's release 20261215: CPython 3.12.16, install-only layout with its debug
// symbols stripped ("+" written as "%2B" in the address). The runtime-files step fetches the same
// archive (scripts/runtime-pins.json); the digests are the ones the pbs-installer package
// (2026.12.15) lists for this release.
constexpr const char* kReleaseFolder =
    "https://github.com/astral-sh/python-build-standalone/releases/download/20261215/";
constexpr const char* kArchiveStart = "cpython-3.12.16%2B20261215-";
constexpr const char* kArchiveEnd = "-unknown-linux-gnu-install_only_stripped.tar.gz";
struct PinnedDigest {
    const char* arch;
    const char* sha256;
};
constexpr PinnedDigest kPinnedDigests[] = {
    {"x86_64", "482ab7e324d42b0701f9ae88a8a86e9591b84a9a89d69e91d760796474609aad"},
    {"aarch64", "377068f63325422b75679c9c1b3f9a73d5630ea545b289cfe4bc6b969dfd1c20"},
};
// An architecture without a pinned archive: no file has this digest, so a download is refused by
// its check, never unpacked unchecked.
constexpr const char* kNoPinnedDigest = "0000000000000000000000000000000000000000000000000000000000000000";

std::string pinnedDigest(const std::string& arch) {
    for (const PinnedDigest& pinned : kPinnedDigests) {
        if (arch == pinned.arch) {
            return pinned.sha256;
        }
    }
    return kNoPinnedDigest;
}

constexpr std::int32_t kTarFatalStatus = 2;

std::string settingOr(const Environment& environment, const settings::TextSetting& setting,
                      std::string fallback) {
    const auto value = settings::read(environment, setting);
    return value && !value->empty() ? *value : fallback;
}

}  // namespace

DownloadError::DownloadError(Kind kind, std::string first, std::string second, std::int32_t exitCode,
                             const std::string& description)
    : std::runtime_error(description),
      kind_(kind),
      expected_(std::move(first)),
      actual_(std::move(second)),
      exitCode_(exitCode) {}

DownloadError DownloadError::invalidChecksum(const std::string& expected, const std::string& actual) {
    return {Kind::invalidChecksum, expected, actual, 0,
            "invalidChecksum(expected: " + expected + ", actual: " + actual + ")"};
}

DownloadError DownloadError::processFailed(const std::string& command, std::int32_t exitCode,
                                           const std::string& detail) {
    return {Kind::processFailed,
            command,
            {},
            exitCode,
            "processFailed(command: " + command + ", exitCode: " + std::to_string(exitCode) + "): " + detail};
}

DownloadError DownloadError::invalidURL(const std::string& url) {
    return {Kind::invalidURL, {}, {}, 0, "invalidURL: " + url};
}

PythonDownloaderSettings PythonDownloaderSettings::fromEnvironment(const Environment& environment) {
    PythonDownloaderSettings settings;
    settings.installFolder = std::filesystem::absolute(orvalenDataFolder(environment));
    const std::string arch = hostArch();
    settings.archiveURL = settingOr(environment, settings::kPythonArchiveURL,
                                    std::string(kReleaseFolder) + kArchiveStart + arch + kArchiveEnd);
    settings.archiveSHA256 = settingOr(environment, settings::kPythonArchiveSHA256, pinnedDigest(arch));
    return settings;
}

void PythonDownloader::downloadIfNeeded(const AssetLock::Hold& hold,
                                        const std::function<void(const std::string&)>& onProgress,
                                        const PythonDownloaderSettings& settings) {
    hold.require("Downloading the standalone Python");
    const auto pythonFolder = settings.installFolder / "python";
    std::error_code ignored;
    if (std::filesystem::exists(pythonFolder / "bin" / "python3", ignored)) {
        return;
    }
    onProgress("Downloading Python 3.12...");
    if (!isValidURL(settings.archiveURL)) {
        throw DownloadError::invalidURL(settings.archiveURL);
    }
    // The system's temporary folder: nothing reaches the data folder before the digest matches.
    DownloadedFile archive = downloadToTemporaryFile(
        settings.archiveURL, std::filesystem::temp_directory_path(), "orvalen-python", settings.limits);

    onProgress("Verifying Python bundle...");
    const std::string actual = sha256HexOfFile(archive.path()).value_or("unreadable");
    if (actual != settings.archiveSHA256) {
        throw DownloadError::invalidChecksum(settings.archiveSHA256, actual);
    }

    std::filesystem::create_directories(settings.installFolder);
    onProgress("Extracting Python...");
    StagingFolder staging(pythonFolder);
    try {
        extractTarGzSafely(archive.path(), staging.path());
    } catch (const ArchiveExtractionError& error) {
        throw DownloadError::processFailed("tar", kTarFatalStatus, error.what());
    }
    staging.moveIntoPlace(staging.path() / "python");

    // Linux sets no quarantine attribute on downloads: the step has nothing to clear.
    onProgress("Preparing Python environment...");
}

}  // namespace orvalen::setup

// PythonDownloader.h: fetches one pinned build of a standalone CPython 3.12 (python-build-standalone,
// install-only layout) without the asset manifest, checks it against a pinned SHA-256 and unpacks
// it so that ~/.orvalen/python/bin/python3 exists. The archive's address and digest are settings.
// Nothing in the recorder calls it yet: the managed environment takes its interpreter from the
// "python-standalone" asset. No logging.
//
// The archive is unpacked into a staging folder beside ~/.orvalen/python and only its top-level
// "python" folder is moved into place, so nothing else the archive holds ever reaches the data
// folder, and a failed run leaves no half-unpacked interpreter behind. Blocks the calling thread.
#pragma once

#include <Setup/AssetLock.h>
#include <Setup/HttpDownload.h>

#include <OrvalenFoundation/Environment.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace orvalen::setup {

// The downloader's failures that are not the download's (HttpDownloadError) or the file system's.
class DownloadError : public std::runtime_error {
public:
    enum class Kind { invalidChecksum, processFailed, invalidURL };

    static DownloadError invalidChecksum(const std::string& expected, const std::string& actual);
    // The unpacking failed; `command` is "tar", whose work libarchive does here, with tar's
    // status for a fatal error (2) and libarchive's message as the detail.
    static DownloadError processFailed(const std::string& command, std::int32_t exitCode,
                                       const std::string& detail);
    static DownloadError invalidURL(const std::string& url);

    Kind kind() const { return kind_; }
    const std::string& expected() const { return expected_; }  // invalidChecksum
    const std::string& actual() const { return actual_; }      // invalidChecksum
    const std::string& command() const { return expected_; }   // processFailed
    std::int32_t exitCode() const { return exitCode_; }        // processFailed

private:
    DownloadError(Kind kind, std::string first, std::string second, std::int32_t exitCode,
                  const std::string& description);
    Kind kind_;
    std::string expected_;
    std::string actual_;
    std::int32_t exitCode_ = 0;
};

struct PythonDownloaderSettings {
    std::filesystem::path installFolder;  // ~/.orvalen
    std::string archiveURL;     // ORVALEN_PYTHON_ARCHIVE_URL, else the pinned build for this machine
    std::string archiveSHA256;  // ORVALEN_PYTHON_ARCHIVE_SHA256, else the pinned digest
    DownloadLimits limits;

    // Throws HomeFolderError when no home folder is known.
    static PythonDownloaderSettings fromEnvironment(const Environment& environment = processEnvironment());
};

struct PythonDownloader {
    // Progress texts, in order: "Downloading Python 3.12...", "Verifying Python bundle...",
    // "Extracting Python...", "Preparing Python environment...". Returns at once, with no text,
    // when <installFolder>/python/bin/python3 exists. Throws AssetLockError unless `hold` is live,
    // DownloadError, HttpDownloadError, std::system_error (the download cannot be read) or
    // std::filesystem::filesystem_error.
    static void downloadIfNeeded(
        const AssetLock::Hold& hold, const std::function<void(const std::string&)>& onProgress,
        const PythonDownloaderSettings& settings = PythonDownloaderSettings::fromEnvironment());
};

}  // namespace orvalen::setup

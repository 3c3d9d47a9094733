// HttpDownload.h: fetches one file over HTTP or HTTPS (libcurl) into a private temporary file, for
// the asset fetch and the standalone Python downloader. Only a 2xx reply counts as the file: an
// error page is a failure naming its status, never a download that then fails its digest. A server
// that does not answer the connection, or stops sending, ends the download after the limits below
// instead of holding the asset task forever. Redirects are followed, to http and https only.
//
// A "file://" address (of this computer: no host, or "localhost") is copied the same way, so that
// runtime files made on this computer need no web server; the callers check its digest as they
// check a download's. A server's redirect never leads to a local file.
//
// A download never grows past what it may be (the size the caller expects, else a bound for a
// file of unknown size), however much the server announces or sends, and never takes the last free
// space of the disk it lands on: the disk is where the recorder keeps its database and frames, so
// a reserve stays free (checked before the first byte and as the file grows).
// Blocks the calling thread; any thread.
#pragma once

#include <OrvalenFoundation/FreeDiskSpace.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvalen::setup {

struct DownloadLimits {
    // The most a download of unknown size may grow to: above the largest runtime file (a model of
    // a few gigabytes), far below any disk that could take it.
    static constexpr std::int64_t kMostBytesOfUnknownSize = std::int64_t{16} << 30;
    // What a download leaves free on its disk for the recorder's database, frames and logs: hours
    // of capture, and room for the database to grow and check itself.
    static constexpr std::int64_t kDefaultKeepFreeBytes = std::int64_t{2} << 30;

    // The size the file is expected to have (the manifest's); a reply that announces or sends more
    // is stopped. Without one, kMostBytesOfUnknownSize.
    std::optional<std::int64_t> expectedBytes;
    std::int64_t keepFreeBytes = kDefaultKeepFreeBytes;
    // How the free space is read; tests play a disk that fills up.
    FreeBytesReader freeBytes = freeBytesOnDisk;
    // How long the TCP (and TLS) connection may take to open.
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // The transfer is abandoned when it moves fewer than minimumBytesPerSecond for this long,
    // waiting for the reply's head included. libcurl counts it in whole seconds (at least one) and
    // averages the speed over its last few seconds, so a stall right after a fast burst is noticed
    // a few seconds later than this.
    std::chrono::seconds stallTimeout{60};
    std::int64_t minimumBytesPerSecond = 1024;
};

// The download failed: libcurl's description of the error, "HTTP <status>", or what it would have
// grown past (the expected size, the free space the disk keeps).
struct HttpDownloadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A downloaded file in a private temporary name; removed when this is destroyed unless moved away.
class DownloadedFile {
public:
    DownloadedFile(std::filesystem::path path, std::int64_t expectedLength)
        : path_(std::move(path)), expectedLength_(expectedLength) {}
    ~DownloadedFile();
    DownloadedFile(DownloadedFile&& other) noexcept;
    DownloadedFile& operator=(DownloadedFile&&) = delete;
    DownloadedFile(const DownloadedFile&) = delete;
    DownloadedFile& operator=(const DownloadedFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The length the reply announced, -1 when it announced none.
    std::int64_t expectedLength() const { return expectedLength_; }
    // Renames the file to `destination` (same file system); it is then no longer ours to remove.
    // Throws std::filesystem::filesystem_error.
    void moveTo(const std::filesystem::path& destination);

private:
    std::filesystem::path path_;  // empty once moved away
    std::int64_t expectedLength_;
};

// Whether libcurl reads `text` as a URL: an http(s) one with a host, or a "file://" one naming an
// absolute path on this computer.
bool isValidURL(const std::string& text);

// Told the bytes received so far and the announced length (below 1 when none was announced), as
// the transfer goes; called on the downloading thread. What it throws is ignored.
using TransferCounts = std::function<void(std::int64_t receivedBytes, std::int64_t totalBytes)>;

// Downloads `url` into a new file "<folder>/.<namePrefix>.download-XXXXXX" (the folder must
// exist; put it on the file system where the file will end up). Throws HttpDownloadError; any
// partial file is removed. The free space is read for `folder`.
DownloadedFile downloadToTemporaryFile(const std::string& url, const std::filesystem::path& folder,
                                       const std::string& namePrefix, const DownloadLimits& limits,
                                       const TransferCounts& onTransfer = {});

// Removes the files downloadToTemporaryFile made in `folder` for `namePrefix` that a run killed
// mid-way left behind. Call it only while no other download for that prefix runs (the asset lock).
void removeLeftoverDownloads(const std::filesystem::path& folder, const std::string& namePrefix);

}  // namespace orvalen::setup

// HttpDownload.cpp: one libcurl easy transfer per download, written straight to the file.
#include "HttpDownload.h"

#include <OrvalenFoundation/ByteSizeText.h>

#include "DownloadProgress.h"

#include <Foundation/CurlHandles.h>
#include <OrvalenFoundation/ByteSizeText.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace orvalen::setup {
namespace {

std::string downloadNameStart(const std::string& namePrefix) {
    return "." + namePrefix + ".download-";
}

// The open temporary file while the transfer writes it.
class TemporaryOutput {
public:
    TemporaryOutput(const std::filesystem::path& folder, const std::string& namePrefix)
        : name_((folder / (downloadNameStart(namePrefix) + "XXXXXX")).string()) {
        fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            throw HttpDownloadError("cannot create a download file in " + folder.string() + ": " +
                                    std::strerror(errno));
        }
    }
    ~TemporaryOutput() {
        closeFile();
        if (!kept_) {
            ::unlink(name_.c_str());
        }
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    bool write(const char* bytes, std::size_t count) {
        while (count > 0) {
            const ssize_t written = ::write(fd_, bytes, count);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                writeError_ = errno;
                return false;
            }
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
        return true;
    }
    int writeError() const { return writeError_; }

    // Closes the file and hands over its name; from here the DownloadedFile removes it.
    std::filesystem::path keep() {
        if (closeFile() != 0) {
            throw HttpDownloadError("cannot write " + name_ + ": " + std::strerror(errno));
        }
        kept_ = true;
        return name_;
    }

private:
    int closeFile() {
        if (fd_ < 0) {
            return 0;
        }
        const int fd = std::exchange(fd_, -1);
        return ::close(fd);
    }

    std::string name_;
    int fd_ = -1;
    int writeError_ = 0;
    bool kept_ = false;
};

// How often, as the file grows, the disk's free space is read again.
constexpr std::int64_t kFreeSpaceCheckBytes = std::int64_t{1} << 20;

std::string bytesText(std::int64_t bytes) {
    return std::to_string(bytes) + " bytes (" + byteSizeText(bytes) + ")";
}

// The body on its way into the file, within the size it may have and the space its disk keeps free.
class BodyReceiver {
public:
    BodyReceiver(TemporaryOutput& output, const DownloadLimits& limits, std::filesystem::path folder,
                 CURL* handle)
        : output_(output),
          limits_(limits),
          folder_(std::move(folder)),
          handle_(handle),
          mostBytes_(limits.expectedBytes.value_or(DownloadLimits::kMostBytesOfUnknownSize)) {}

    // Before the transfer: the expected file must fit beside the reserve. Throws HttpDownloadError.
    void checkRoomForExpectedSize() const {
        if (const std::optional<std::string> problem = roomProblem(limits_.expectedBytes.value_or(0))) {
            throw HttpDownloadError(*problem);
        }
    }

    std::size_t receive(const char* bytes, std::size_t count) {
        if (received_ == 0 && !checkAnnouncedLength()) {
            return 0;
        }
        const auto incoming = static_cast<std::int64_t>(count);
        if (received_ + incoming > mostBytes_) {
            stop(limits_.expectedBytes
                     ? "the file grows past the " + bytesText(mostBytes_) + " it is expected to have"
                     : "the file grows past " + bytesText(mostBytes_) +
                           ", the most a file of unknown size may have");
            return 0;
        }
        if (received_ == 0 || received_ + incoming >= nextSpaceCheck_) {
            nextSpaceCheck_ = received_ + incoming + kFreeSpaceCheckBytes;
            if (const std::optional<std::string> problem = roomProblem(incoming)) {
                stop(*problem);
                return 0;
            }
        }
        if (!output_.write(bytes, count)) {
            return 0;
        }
        received_ += incoming;
        return count;
    }

    // Why the transfer was stopped here, or "".
    const std::string& stopReason() const { return stopReason_; }

private:
    // A reply that announces more than the file may have is stopped before its first byte lands.
    bool checkAnnouncedLength() {
        curl_off_t announced = -1;
        if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
            announced <= 0) {
            return true;
        }
        if (announced > mostBytes_) {
            stop("the server announces " + bytesText(static_cast<std::int64_t>(announced)) +
                 ", more than the " + bytesText(mostBytes_) + " the file may have");
            return false;
        }
        if (!limits_.expectedBytes) {
            // The announced length is all there is to go by for a file of unknown size.
            if (std::optional<std::string> problem = roomProblem(static_cast<std::int64_t>(announced))) {
                stop(std::move(*problem));
                return false;
            }
        }
        return true;
    }

    // Why `moreBytes` would not fit with the reserve left free, or nullopt (also when the free space
    // cannot be read: the write then fails by itself if the disk is full).
    std::optional<std::string> roomProblem(std::int64_t moreBytes) const {
        const std::optional<std::int64_t> free =
            limits_.freeBytes ? limits_.freeBytes(folder_) : std::nullopt;
        if (!free || *free - moreBytes >= limits_.keepFreeBytes) {
            return std::nullopt;
        }
        return "the disk of " + folder_.string() + " has " + byteSizeText(*free) + " free, and " +
               byteSizeText(limits_.keepFreeBytes) +
               " of it stay free for the recorder's database and frames" +
               (moreBytes > 0 ? " (the download needs " + byteSizeText(moreBytes) + " more)" : "");
    }

    void stop(std::string reason) { stopReason_ = std::move(reason); }

    TemporaryOutput& output_;
    const DownloadLimits& limits_;
    const std::filesystem::path folder_;
    CURL* const handle_;
    const std::int64_t mostBytes_;
    std::int64_t received_ = 0;
    std::int64_t nextSpaceCheck_ = 0;
    std::string stopReason_;
};

std::size_t writeBody(char* bytes, std::size_t size, std::size_t count, void* receiver) {
    return static_cast<BodyReceiver*>(receiver)->receive(bytes, size * count);
}

void set(CURLcode result, const char* option) {
    if (result != CURLE_OK) {
        throw HttpDownloadError(std::string("cannot set ") + option + ": " + curl_easy_strerror(result));
    }
}

// libcurl's progress callback: passes the counts on and never stops the transfer.
int reportTransfer(void* onTransfer, curl_off_t totalBytes, curl_off_t receivedBytes, curl_off_t,
                   curl_off_t) {
    try {
        (*static_cast<const TransferCounts*>(onTransfer))(receivedBytes, totalBytes);
    } catch (...) {
        // A report that fails costs the person a progress line, never the download.
    }
    return 0;
}

}  // namespace

DownloadedFile::~DownloadedFile() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

DownloadedFile::DownloadedFile(DownloadedFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), expectedLength_(other.expectedLength_) {}

void DownloadedFile::moveTo(const std::filesystem::path& destination) {
    std::filesystem::rename(path_, destination);
    path_.clear();
}

bool isValidURL(const std::string& text) {
    const CurlUrl url = makeCurlUrl();
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    const std::optional<std::string> scheme = curlUrlPart(url.get(), CURLUPART_SCHEME);
    if (scheme == "file") {
        const std::optional<std::string> host = curlUrlPart(url.get(), CURLUPART_HOST);
        const std::optional<std::string> path = curlUrlPart(url.get(), CURLUPART_PATH);
        return (!host || host->empty() || *host == "localhost") && path && path->size() > 1 &&
               path->front() == '/';
    }
    const std::optional<std::string> host = curlUrlPart(url.get(), CURLUPART_HOST);
    return host && !host->empty();
}

DownloadedFile downloadToTemporaryFile(const std::string& url, const std::filesystem::path& folder,
                                       const std::string& namePrefix, const DownloadLimits& limits,
                                       const TransferCounts& onTransfer) {
    const CurlEasy easy = makeCurlEasy();
    if (!easy) {
        throw HttpDownloadError("cannot start a transfer");
    }
    TemporaryOutput output(folder, namePrefix);
    CURL* handle = easy.get();
    BodyReceiver receiver(output, limits, folder, handle);
    receiver.checkRoomForExpectedSize();
    char errorText[CURL_ERROR_SIZE] = {};
    set(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), "the URL");
    set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText), "the error buffer");
    // A local file only when the address names one: a server's redirect stays on http(s).
    set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,file"), "the protocols");
    set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "the redirect protocols");
    set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L), "redirects");
    set(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L), "the redirect limit");
    // Signals for DNS time-outs are not safe in a program with threads.
    set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), "no signals");
    set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count())),
        "the connect time-out");
    set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.minimumBytesPerSecond)),
        "the low-speed limit");
    set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<std::int64_t>(1, limits.stallTimeout.count()))),
        "the low-speed time");
    set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeBody), "the writer");
    set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver), "the writer's file");
    if (onTransfer) {
        set(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &reportTransfer), "the progress callback");
        set(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &onTransfer), "the progress callback's data");
        set(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L), "progress reports");
    }

    const CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_WRITE_ERROR && !receiver.stopReason().empty()) {
        throw HttpDownloadError(receiver.stopReason());
    }
    if (result == CURLE_WRITE_ERROR && output.writeError() != 0) {
        throw HttpDownloadError("cannot write the downloaded file: " +
                                std::string(std::strerror(output.writeError())));
    }
    if (result != CURLE_OK) {
        throw HttpDownloadError(errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    }
    // A local file has no status: libcurl reports 0 for it, and a file it cannot read is an error.
    const char* scheme = nullptr;
    curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const bool isLocalFile = scheme != nullptr && ::strcasecmp(scheme, "file") == 0;
    if (!isLocalFile && (status < 200 || status > 299)) {
        throw HttpDownloadError("HTTP " + std::to_string(status));
    }
    curl_off_t announced = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) {
        announced = -1;
    }
    return DownloadedFile(output.keep(), static_cast<std::int64_t>(announced));
}

void removeLeftoverDownloads(const std::filesystem::path& folder, const std::string& namePrefix) {
    const std::string start = downloadNameStart(namePrefix);
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() == start.size() + 6 && name.starts_with(start)) {
            std::error_code ignored;  // one that cannot go costs only disk space, not this run
            std::filesystem::remove(entry->path(), ignored);
        }
    }
}

}  // namespace orvalen::setup

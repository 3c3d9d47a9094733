// HttpDownload.cpp: one libcurl easy transfer per download, written straight to the file.
#include "HttpDownload.h"

#include <Foundation/CurlHandles.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include <fcntl.h>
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

std::size_t writeBody(char* bytes, std::size_t size, std::size_t count, void* output) {
    const std::size_t total = size * count;
    return static_cast<TemporaryOutput*>(output)->write(bytes, total) ? total : 0;
}

void set(CURLcode result, const char* option) {
    if (result != CURLE_OK) {
        throw HttpDownloadError(std::string("cannot set ") + option + ": " + curl_easy_strerror(result));
    }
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
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return false;
    }
    const bool hasHost = host != nullptr && host[0] != '\0';
    curl_free(host);
    return hasHost;
}

DownloadedFile downloadToTemporaryFile(const std::string& url, const std::filesystem::path& folder,
                                       const std::string& namePrefix, const DownloadLimits& limits) {
    const CurlEasy easy = makeCurlEasy();
    if (!easy) {
        throw HttpDownloadError("cannot start a transfer");
    }
    TemporaryOutput output(folder, namePrefix);
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    set(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), "the URL");
    set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText), "the error buffer");
    set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"), "the protocols");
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
    set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &output), "the writer's file");

    const CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_WRITE_ERROR && output.writeError() != 0) {
        throw HttpDownloadError("cannot write the downloaded file: " + std::string(std::strerror(output.writeError())));
    }
    if (result != CURLE_OK) {
        throw HttpDownloadError(errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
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
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() == start.size() + 6 && name.starts_with(start)) {
            std::error_code ignored;  // one that cannot go costs only disk space, not this run
            std::filesystem::remove(entry->path(), ignored);
        }
    }
}

}  // namespace orvalen::setup

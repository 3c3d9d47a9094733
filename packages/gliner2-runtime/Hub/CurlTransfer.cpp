#include "CurlTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace gliner2::hub {

namespace {

constexpr long kMaxRedirects = 10;
constexpr std::size_t kErrorBodyBytes = 1024;

struct EasyHandleCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Transfer {
    CURL* handle;
    const BodySink& sink;
    const TransferProgress& progress;
    std::string errorBody;
};

long responseCode(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::size_t receiveBody(char* bytes, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t total = size * count;
    const long status = responseCode(transfer.handle);
    if (status < 200 || status >= 300) {
        // Not the file: keep the start of what the server says instead, drop the rest.
        const std::size_t room = kErrorBodyBytes - std::min(kErrorBodyBytes, transfer.errorBody.size());
        transfer.errorBody.append(bytes, std::min(room, total));
        return total;
    }
    return transfer.sink(bytes, total) ? total : 0;
}

int reportProgress(void* context, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (transfer.progress && responseCode(transfer.handle) / 100 == 2) {
        transfer.progress(static_cast<std::uint64_t>(downloaded), static_cast<std::uint64_t>(downloadTotal));
    }
    return 0;
}

// libcurl's global set-up is not thread-safe on every build: run it once, before the first handle.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

TransferResult httpGet(const std::string& url, const TransferLimits& limits, const BodySink& sink,
                       const TransferProgress& progress) {
    initialiseCurlOnce();
    TransferResult result;
    const std::unique_ptr<CURL, EasyHandleCleanup> handle(curl_easy_init());
    if (!handle) {
        result.curlCode = CURLE_FAILED_INIT;
        result.curlMessage = curl_easy_strerror(CURLE_FAILED_INIT);
        return result;
    }
    Transfer transfer{handle.get(), sink, progress, {}};
    CURL* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "gliner2-runtime");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
    if (limits.totalTimeout) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout->count()));
    }
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // 0 would switch the stall check off, and a transfer could then hang for ever.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(limits.stallTimeout.count())));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(easy);
    result.curlCode = code;
    result.curlMessage = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    result.httpStatus = responseCode(easy);
    result.errorBody = std::move(transfer.errorBody);
    return result;
}

bool isUnreachableCurlCode(int curlCode) {
    switch (curlCode) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return true;
        default:
            return false;
    }
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace gliner2::hub

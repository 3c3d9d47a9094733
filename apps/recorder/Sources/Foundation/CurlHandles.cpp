// CurlHandles.cpp: see CurlHandles.h.
#include "CurlHandles.h"

#include <mutex>

namespace orvalen {
namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlEasy makeCurlEasy() {
    initialiseCurlOnce();
    return CurlEasy(curl_easy_init());
}

CurlUrl makeCurlUrl() {
    initialiseCurlOnce();
    return CurlUrl(curl_url());
}

std::optional<std::string> curlUrlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace orvalen

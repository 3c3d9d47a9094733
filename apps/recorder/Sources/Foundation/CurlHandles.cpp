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

}  // namespace orvalen

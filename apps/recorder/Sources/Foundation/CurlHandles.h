// CurlHandles.h: libcurl's handles as owners, for the recorder's HTTP clients (the asset download,
// the support client). Each maker initialises libcurl once per process first: curl_global_init is
// not safe to race with another thread's first transfer. Any thread.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace orvalen {

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlCleanup {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlSlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistCleanup>;

// A new transfer handle, or null when libcurl cannot make one.
CurlEasy makeCurlEasy();
// A new URL handle, or null when libcurl cannot make one.
CurlUrl makeCurlUrl();

// A part of a parsed URL (its scheme, host, path, ...), or none when it has no such part.
std::optional<std::string> curlUrlPart(CURLU* url, CURLUPart part);

}  // namespace orvalen

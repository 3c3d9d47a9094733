// SupportServiceAddress.cpp: see SupportServiceAddress.h. libcurl's URL parser reads the address,
// the same parser the transfer then uses, so what is checked is what is sent to.
#include "SupportServiceAddress.h"

#include <Foundation/CurlHandles.h>

#include <arpa/inet.h>

namespace orvalen::support {
namespace {

constexpr std::string_view kCollectionPath = "/api/collections/support_submissions/records";

// The URL parsed, with an http or https scheme and a host; null otherwise.
CurlUrl parsedWebAddress(std::string_view text) {
    CurlUrl url = makeCurlUrl();
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        return nullptr;
    }
    const auto scheme = curlUrlPart(url.get(), CURLUPART_SCHEME);
    const auto host = curlUrlPart(url.get(), CURLUPART_HOST);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) {
        return nullptr;
    }
    return url;
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

std::optional<std::string> supportSubmissionURL(const std::optional<std::string>& base) {
    if (!base) {
        return std::nullopt;
    }
    const CurlUrl url = parsedWebAddress(*base);
    if (!url) {
        return std::nullopt;
    }
    if (*curlUrlPart(url.get(), CURLUPART_SCHEME) == "http" &&
        !isLoopbackHost(*curlUrlPart(url.get(), CURLUPART_HOST))) {
        return std::nullopt;
    }
    std::string path = curlUrlPart(url.get(), CURLUPART_PATH).value_or("");
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    path += kCollectionPath;
    if (curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    return curlUrlPart(url.get(), CURLUPART_URL);
}

bool isWebAddress(std::string_view text) {
    return parsedWebAddress(text) != nullptr;
}

}  // namespace orvalen::support

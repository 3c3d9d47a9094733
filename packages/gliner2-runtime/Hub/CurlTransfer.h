// CurlTransfer.h: one HTTP GET through libcurl, as the hub client makes them: redirects followed
// (at most 10, http and https only), time limits as given, the body of a success (2xx) handed to a
// sink as it arrives and the body of any other reply kept (its first 1 KiB) for the message. Every
// call has an easy handle of its own, so calls on different threads do not meet.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace gliner2::hub {

struct TransferLimits {
    std::chrono::milliseconds connectTimeout{10'000};
    // The whole transfer, for short replies; none for downloads of any size.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // A transfer that receives nothing for this long fails as timed out (libcurl counts in seconds;
    // less than 1 s counts as 1 s).
    std::chrono::seconds stallTimeout{60};
};

struct TransferResult {
    int curlCode = 0;         // CURLcode; 0 when the transfer itself went through
    std::string curlMessage;  // libcurl's description of curlCode
    long httpStatus = 0;      // of the last reply, after redirects; 0 when none came
    std::string errorBody;    // the start of a reply that was not a success
    bool succeeded() const { return curlCode == 0 && httpStatus >= 200 && httpStatus < 300; }
};

// Receives the success body in pieces; returning false stops the transfer (CURLE_WRITE_ERROR).
using BodySink = std::function<bool(const char* bytes, std::size_t count)>;
// Bytes received so far and the announced total (0 while unknown).
using TransferProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

TransferResult httpGet(const std::string& url, const TransferLimits& limits, const BodySink& sink,
                       const TransferProgress& progress = {});

// Whether a libcurl code means the server could not be reached at all: a failed name look-up,
// connect, time-out, send or receive, or a connection closed without any reply.
bool isUnreachableCurlCode(int curlCode);

// The text with every byte but letters, digits and "-._~" written as %XX, for one path segment.
std::string percentEncode(std::string_view text);

}  // namespace gliner2::hub

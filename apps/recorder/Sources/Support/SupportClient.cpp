// SupportClient.cpp: one libcurl transfer per submission, the reply's body collected up to its cap.
#include "SupportClient.h"

#include <Support/SupportServiceAddress.h>
#include <Support/SupportServiceReply.h>

#include <Foundation/CurlHandles.h>

#include <algorithm>
#include <utility>

namespace orvalen::support {
namespace {

// The start of the reply's body; the transfer is stopped when more comes, since nothing past the
// cap is read.
struct ReplyBody {
    std::string bytes;
    bool overflowed = false;
};

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto& body = *static_cast<ReplyBody*>(target);
    const std::size_t total = size * count;
    const std::size_t room = kMaxReplyBodyBytes - body.bytes.size();
    body.bytes.append(data, std::min(total, room));
    if (total > room) {
        body.overflowed = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return total;
}

SupportClientError::NetworkProblem problemOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return SupportClientError::NetworkProblem::offline;
        case CURLE_OPERATION_TIMEDOUT:
            return SupportClientError::NetworkProblem::timedOut;
        default:
            return SupportClientError::NetworkProblem::other;
    }
}

// A libcurl option that cannot be set is no transport error: the request was never sent.
void set(CURLcode result) {
    if (result != CURLE_OK) {
        throw SupportClientError::networkFailure();
    }
}

}  // namespace

SupportClient::SupportClient(std::optional<std::string> baseAddress, std::chrono::milliseconds timeout)
    : baseAddress_(std::move(baseAddress)), timeout_(timeout) {}

SupportClient SupportClient::fromEnvironment(const Environment& environment) {
    return SupportClient(settings::read(environment, kBaseAddressSetting));
}

void SupportClient::submit(const SupportSubmission& submission) const {
    const std::optional<std::string> url = supportSubmissionURL(baseAddress_);
    if (!url) {
        throw SupportClientError::invalidConfiguration();
    }
    std::string body;
    try {
        body = submission.encode();
    } catch (const SupportSubmissionEncodingError&) {
        throw SupportClientError::invalidRequest();
    }

    const CurlEasy easy = makeCurlEasy();
    CurlHeaderList headers;
    for (const char* header : {"Content-Type: application/json", "Accept:", "Expect:"}) {
        curl_slist* extended = curl_slist_append(headers.get(), header);
        if (extended == nullptr) {
            throw SupportClientError::networkFailure();
        }
        headers.release();
        headers.reset(extended);
    }
    if (!easy) {
        throw SupportClientError::networkFailure();
    }
    ReplyBody reply;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    set(curl_easy_setopt(handle, CURLOPT_URL, url->c_str()));
    set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText));
    set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
    // Signals for name look-up time-outs are not safe in a program with threads.
    set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count())));
    set(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(handle, CURLOPT_POST, 1L));
    set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    set(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()));
    set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collectBody));
    set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply));

    const CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_WEIRD_SERVER_REPLY || result == CURLE_UNSUPPORTED_PROTOCOL) {
        throw SupportClientError::unexpectedResponse();
    }
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && reply.overflowed)) {
        throw SupportClientError::network(problemOf(result),
                                          errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) {
        throw SupportClientError::unexpectedResponse();
    }
    if (status == 200 || status == 201) {
        return;
    }
    throw SupportClientError::serverRejected(userFriendlyMessage(status, extractServerMessage(reply.bytes)));
}

}  // namespace orvalen::support

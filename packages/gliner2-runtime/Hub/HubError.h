// HubError.h: why a model-hub request failed. The kind tells a caller whether a cached copy may stand
// in (meansUnreachable: the hub could not be reached, or refused access) or whether the failure is
// the answer (the repository does not exist, the server sent nonsense, the disk refused the file).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace gliner2::hub {

class HubError : public std::runtime_error {
public:
    enum class Kind {
        invalidName,            // a repository id, revision or file name that is not safe to use
        unreachable,            // name look-up, connect, time-out, send, receive, or an empty reply
        authorizationRequired,  // HTTP 401 or 403
        notFound,               // HTTP 404
        httpStatus,             // any other reply that is not a success
        transfer,               // any other libcurl failure (TLS, a cut body, too many redirects …)
        invalidMetadata,        // the repository listing is not what the hub's file API returns
        fileWrite,              // the cache could not be written
    };

    HubError(Kind kind, const std::string& message, std::optional<int> curlCode = std::nullopt,
             std::optional<long> httpStatus = std::nullopt)
        : std::runtime_error(message), kind_(kind), curlCode_(curlCode), httpStatus_(httpStatus) {}

    Kind kind() const { return kind_; }
    // libcurl's code for unreachable and transfer failures.
    std::optional<int> curlCode() const { return curlCode_; }
    // The HTTP status for authorizationRequired, notFound and httpStatus.
    std::optional<long> httpStatus() const { return httpStatus_; }
    bool meansUnreachable() const {
        return kind_ == Kind::unreachable || kind_ == Kind::authorizationRequired;
    }

private:
    Kind kind_;
    std::optional<int> curlCode_;
    std::optional<long> httpStatus_;
};

}  // namespace gliner2::hub

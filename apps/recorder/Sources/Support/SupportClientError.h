// SupportClientError.h: every way sending a support message can fail. The description (what()) is
// the text the support page shows as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace orvalen::support {

class SupportClientError : public std::runtime_error {
public:
    enum class Kind {
        network,               // the transfer failed; networkProblem() says how
        serverRejected,        // the service answered with a status other than 200 and 201
        invalidConfiguration,  // no address the message may be sent to
        invalidRequest,        // the message could not be encoded
        networkFailure,        // sending failed for another reason
        unexpectedResponse,    // the reply was not HTTP
    };
    // What a transfer failure amounts to for the user.
    enum class NetworkProblem {
        offline,   // no route, name unknown, connection refused or lost
        timedOut,  // the request's time-out passed
        other,
    };

    // `detail` is the transfer's own description, kept for the log, not shown.
    static SupportClientError network(NetworkProblem problem, const std::string& detail);
    // `text` is shown as it stands.
    static SupportClientError serverRejected(const std::string& text);
    static SupportClientError invalidConfiguration();
    static SupportClientError invalidRequest();
    static SupportClientError networkFailure();
    static SupportClientError unexpectedResponse();

    Kind kind() const { return kind_; }
    NetworkProblem networkProblem() const { return problem_; }
    const std::string& detail() const { return detail_; }

private:
    SupportClientError(Kind kind, NetworkProblem problem, std::string detail, const std::string& description);

    Kind kind_;
    NetworkProblem problem_;
    std::string detail_;
};

}  // namespace orvalen::support

// SupportClientError.cpp: see SupportClientError.h.
#include "SupportClientError.h"

#include <utility>

namespace orvalen::support {
namespace {

const char* networkText(SupportClientError::NetworkProblem problem) {
    switch (problem) {
        case SupportClientError::NetworkProblem::offline:
            return "A network connection is required to send private support feedback. Please try again when "
                   "online.";
        case SupportClientError::NetworkProblem::timedOut:
            return "The support request timed out. Please try again.";
        case SupportClientError::NetworkProblem::other:
            break;
    }
    return "The support request could not be sent because of a network error. Please try again.";
}

}  // namespace

SupportClientError::SupportClientError(Kind kind, NetworkProblem problem, std::string detail,
                                       const std::string& description)
    : std::runtime_error(description), kind_(kind), problem_(problem), detail_(std::move(detail)) {}

SupportClientError SupportClientError::network(NetworkProblem problem, const std::string& detail) {
    return {Kind::network, problem, detail, networkText(problem)};
}

SupportClientError SupportClientError::serverRejected(const std::string& text) {
    return {Kind::serverRejected, NetworkProblem::other, text, text};
}

SupportClientError SupportClientError::invalidConfiguration() {
    return {Kind::invalidConfiguration, NetworkProblem::other, "",
            "Support intake is not configured correctly. Please contact support through another channel."};
}

SupportClientError SupportClientError::invalidRequest() {
    return {Kind::invalidRequest, NetworkProblem::other, "",
            "The support request could not be prepared. Please try again."};
}

SupportClientError SupportClientError::networkFailure() {
    return {Kind::networkFailure, NetworkProblem::other, "",
            "The support request could not be sent right now. Please try again."};
}

SupportClientError SupportClientError::unexpectedResponse() {
    return {Kind::unexpectedResponse, NetworkProblem::other, "",
            "The support service returned an unexpected response. Please try again later."};
}

}  // namespace orvalen::support

// SupportContextClientError.cpp: see SupportContextClientError.h.
#include "SupportContextClientError.h"

#include <utility>

namespace orvalen::support {

SupportContextClientError::SupportContextClientError(Kind kind, std::string detail,
                                                     const std::string& description)
    : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

SupportContextClientError SupportContextClientError::binaryNotFound(const std::string& path) {
    return {Kind::binaryNotFound, path,
            "The local orvalen-query CLI is not installed. Repair the CLI installation and try again."};
}

SupportContextClientError SupportContextClientError::processLaunchFailed(const std::string& description) {
    return {Kind::processLaunchFailed, description,
            "Failed to start the support-context command: " + description};
}

SupportContextClientError SupportContextClientError::commandFailed(const std::string& details) {
    return {Kind::commandFailed, details, "The support-context command failed: " + details};
}

SupportContextClientError SupportContextClientError::invalidJSON(const std::string& details) {
    return {Kind::invalidJSON, details, "The support-context command returned invalid JSON."};
}

}  // namespace orvalen::support

// SupportContextClientError.h: how fetching recent context for a support message can fail. The
// description (what()) is the text the support page shows after its own prefix.
#pragma once

#include <stdexcept>
#include <string>

namespace orvalen::support {

class SupportContextClientError : public std::runtime_error {
public:
    enum class Kind { binaryNotFound, processLaunchFailed, commandFailed, invalidJSON };

    // "The local orvalen-query CLI is not installed. Repair the CLI installation and try again."
    static SupportContextClientError binaryNotFound(const std::string& path);
    // "Failed to start the support-context command: <description>"
    static SupportContextClientError processLaunchFailed(const std::string& description);
    // "The support-context command failed: <details>"
    static SupportContextClientError commandFailed(const std::string& details);
    // "The support-context command returned invalid JSON." (the details are kept, not shown)
    static SupportContextClientError invalidJSON(const std::string& details);

    Kind kind() const { return kind_; }
    // The path looked for, the launch error's description, or the details.
    const std::string& detail() const { return detail_; }
    std::string description() const { return what(); }

    friend bool operator==(const SupportContextClientError& a, const SupportContextClientError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    SupportContextClientError(Kind kind, std::string detail, const std::string& description);

    Kind kind_;
    std::string detail_;
};

}  // namespace orvalen::support

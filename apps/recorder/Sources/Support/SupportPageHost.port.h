// SupportPageHost.port.h: what the support page uses of the window it sits in and of the desktop:
// two facts of the console's view model, its public-issue callback, the clipboard and the browser.
// The Qt console implements it (QtSupportPageHost, Console/SupportPageHost.qt.adapter); tests
// record the calls. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace orvalen::support {

class SupportPageHost {
public:
    virtual ~SupportPageHost() = default;

    // The error message the recorder last showed, for the bug-report draft.
    virtual std::optional<std::string> lastErrorMessage() const = 0;
    // Whether the query tool is reachable in a shell; recent context needs it.
    virtual bool cliInstalled() const = 0;
    // Why analysis cannot run, as the console says it; none while it can. For the diagnostics.
    virtual std::optional<std::string> analysisUnavailableReason() const = 0;
    // After the public issue page was opened: the console's callback, when it has one.
    virtual void publicIssueOpened() = 0;
    // Clears the clipboard and puts `text` on it as plain text.
    virtual void copyToClipboard(const std::string& text) = 0;
    // Opens an http or https address in the user's browser; the outcome is not reported.
    virtual void openUrl(const std::string& url) = 0;
};

}  // namespace orvalen::support

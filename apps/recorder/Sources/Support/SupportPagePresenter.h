// SupportPagePresenter.h: the support page without its widgets: the form's state, what each
// control shows and whether it responds, and the page's actions (send, add recent context, copy
// the diagnostics, open the public issue page, show the acknowledgements). The console's Qt page
// draws it and hands the user's input to it; tests drive it directly.
//
// It lives on the main thread. Whatever waits (collecting diagnostics, sending, running the query
// tool) runs on the background executor and comes back through the main actor; a result that
// comes back after the page was closed is dropped, so a closed page is never written to. Leaving
// the page does not cancel a send or a fetch: the services and the executor outlive every page.
// onChange is called after every change of what the page shows.
#pragma once

#include <Support/SupportDiagnostics.h>
#include <Support/SupportPageHost.port.h>
#include <Support/SupportPageServices.port.h>
#include <Support/SupportSubmission.h>

#include <Foundation/MainActor.port.h>
#include <Foundation/SettingsTable.h>
#include <OrvalenFoundation/Environment.h>

#include <asio.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvalen::support {

class SupportPagePresenter {
public:
    static constexpr const settings::TextSetting& kPublicIssuesSetting = settings::kPublicIssuesURL;
    static constexpr const char* kHelpText =
        "When enabled, diagnostics include the app version, build number, build commit, Linux version, where "
        "the "
        "program is installed, whether the local CLI is up to date, why analysis cannot run when it cannot, "
        "and "
        "the time and reason of the last analysis start-up failure. The app version and Linux version are "
        "sent "
        "with every message.";
    static constexpr const char* kLoadingDiagnostics = "Loading diagnostics…";

    // All references outlive the presenter; `services` and `background` outlive every task it
    // starts. `environment` gives ORVALEN_PUBLIC_ISSUES_URL.
    SupportPagePresenter(SupportPageHost& host, SupportPageServices& services, MainActor& mainActor,
                         asio::any_io_executor background,
                         const Environment& environment = processEnvironment());
    ~SupportPagePresenter();
    SupportPagePresenter(const SupportPagePresenter&) = delete;
    SupportPagePresenter& operator=(const SupportPagePresenter&) = delete;

    std::function<void()> onChange;

    // The page became visible: collects the diagnostics once, in the background.
    void pageShown();

    // The form. setKind() to a bug report with an empty form fills in the draft; it is ignored
    // while recent context is being added.
    void setKind(SupportSubmissionKind kind);
    void setSummary(std::string summary);
    void setMessage(std::string message);
    void setAllowFollowUp(bool allow);
    void setEmail(std::string email);
    void setIncludeDiagnostics(bool include);

    // The actions.
    void sendSubmission();
    void addRecentContext();
    void copyDiagnostics();
    void openPublicIssue();
    void showAcknowledgements(bool shown);

    // The state.
    SupportSubmissionKind kind() const { return kind_; }
    const std::string& summary() const { return summary_; }
    const std::string& message() const { return message_; }
    bool allowFollowUp() const { return allowFollowUp_; }
    const std::string& email() const { return email_; }
    bool includeDiagnostics() const { return includeDiagnostics_; }
    bool isSending() const { return isSending_; }
    bool isAddingRecentContext() const { return isAddingRecentContext_; }
    const std::optional<std::string>& feedbackMessage() const { return feedbackMessage_; }
    bool feedbackIsError() const { return feedbackIsError_; }
    bool showingAcknowledgements() const { return showingAcknowledgements_; }
    const std::optional<SupportDiagnosticsSnapshot>& diagnosticsSnapshot() const {
        return diagnosticsSnapshot_;
    }

    // What the controls show.
    bool canSend() const;
    std::optional<std::string> followUpEmailValidationMessage() const;
    bool followUpEmailHasInvalidValue() const;
    std::string supportSafeDiagnosticsSummary() const;
    bool kindPickerEnabled() const { return !isAddingRecentContext_; }
    bool sendEnabled() const {
        return !isSending_ && !isAddingRecentContext_ && canSend() && hasSupportAddress();
    }
    // Whether ORVALEN_SUPPORT_URL names an address a message may go to; without one nothing can be
    // sent, and supportAddressNote() says so beside the button.
    bool hasSupportAddress() const;
    std::optional<std::string> supportAddressNote() const;
    // The page's first words: what this installation does with a message.
    std::string leadText() const;
    std::string sendTitle() const { return isSending_ ? "Sending…" : "Send"; }
    // The recent-context button and the hints under the actions, for bug reports only.
    bool recentContextVisible() const { return kind_ == SupportSubmissionKind::bug_report; }
    bool recentContextEnabled() const;
    std::string recentContextTitle() const;
    bool installHintVisible() const;

private:
    using PageToken = std::weak_ptr<SupportPagePresenter*>;
    // Runs `apply` on the main thread later, unless the page has been closed by then. Any thread.
    static void onPage(MainActor& mainActor, PageToken page,
                       std::function<void(SupportPagePresenter&)> apply);
    void changed();
    void setFeedback(std::optional<std::string> message, bool isError);
    std::string trimmedFollowUpEmail() const;
    // The record as the form stands, without the diagnostics' values.
    SupportSubmission formSubmission() const;
    // The diagnostics' values put in: the versions always, the rest when diagnostics are included.
    static void addDiagnostics(SupportSubmission& submission, const SupportDiagnosticsSnapshot& snapshot);
    // Gives the snapshot to `use` on the main thread: at once when there is one, else after
    // collecting one in the background for this use only.
    void withDiagnostics(std::function<void(SupportPagePresenter&, const SupportDiagnosticsSnapshot&)> use);

    SupportPageHost& host_;
    SupportPageServices& services_;
    MainActor& mainActor_;
    const asio::any_io_executor background_;
    const Environment& environment_;
    // Tasks hold it weakly and find it gone once the page is closed; only the main thread locks it.
    const std::shared_ptr<SupportPagePresenter*> self_;

    SupportSubmissionKind kind_ = SupportSubmissionKind::feedback;
    std::string summary_;
    std::string message_;
    bool allowFollowUp_ = false;
    std::string email_;
    bool includeDiagnostics_ = true;
    bool isSending_ = false;
    bool isAddingRecentContext_ = false;
    std::optional<std::string> feedbackMessage_;
    bool feedbackIsError_ = false;
    bool showingAcknowledgements_ = false;
    std::optional<SupportDiagnosticsSnapshot> diagnosticsSnapshot_;
    bool collectingDiagnostics_ = false;
};

}  // namespace orvalen::support

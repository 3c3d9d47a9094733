// SupportPagePresenter.cpp: see SupportPagePresenter.h.
#include "SupportPagePresenter.h"

#include <Support/SupportBugDraftBuilder.h>
#include <Support/SupportClient.h>
#include <Support/SupportClientError.h>
#include <Support/SupportContextClientError.h>
#include <Support/SupportServiceAddress.h>

#include <OrvalenFoundation/WhiteSpace.h>

#include <exception>
#include <utility>

namespace orvalen::support {
namespace {

const char* sourceSurface(SupportSubmissionKind kind) {
    switch (kind) {
        case SupportSubmissionKind::feedback:
            return "support.feedback";
        case SupportSubmissionKind::bug_report:
            return "support.bug";
        case SupportSubmissionKind::support_request:
            return "support.request";
    }
    return "support.feedback";
}

// The page's text for a failed send.
std::string sendFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SupportClientError& error) {
        return error.what();
    } catch (...) {
        return SupportClientError::networkFailure().what();
    }
}

std::string recentContextErrorMessage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SupportContextClientError& error) {
        return std::string("Couldn’t add recent context. ") + error.what();
    } catch (...) {
        return "Couldn’t add recent context right now. Please try again.";
    }
}

}  // namespace

SupportPagePresenter::SupportPagePresenter(SupportPageHost& host, SupportPageServices& services,
                                           MainActor& mainActor, asio::any_io_executor background,
                                           const Environment& environment)
    : host_(host),
      services_(services),
      mainActor_(mainActor),
      background_(std::move(background)),
      environment_(environment),
      self_(std::make_shared<SupportPagePresenter*>(this)) {}

SupportPagePresenter::~SupportPagePresenter() = default;

void SupportPagePresenter::onPage(MainActor& mainActor, PageToken page,
                                  std::function<void(SupportPagePresenter&)> apply) {
    mainActor.post([page = std::move(page), apply = std::move(apply)] {
        if (const auto alive = page.lock()) {
            apply(**alive);
        }
    });
}

void SupportPagePresenter::changed() {
    if (onChange) {
        onChange();
    }
}

void SupportPagePresenter::setFeedback(std::optional<std::string> message, bool isError) {
    feedbackMessage_ = std::move(message);
    feedbackIsError_ = isError;
}

void SupportPagePresenter::pageShown() {
    if (diagnosticsSnapshot_ || collectingDiagnostics_) {
        return;
    }
    collectingDiagnostics_ = true;
    withDiagnostics([](SupportPagePresenter& self, const SupportDiagnosticsSnapshot& snapshot) {
        self.collectingDiagnostics_ = false;
        if (!self.diagnosticsSnapshot_) {
            self.diagnosticsSnapshot_ = snapshot;
            self.changed();
        }
    });
}

void SupportPagePresenter::withDiagnostics(
    std::function<void(SupportPagePresenter&, const SupportDiagnosticsSnapshot&)> use) {
    if (diagnosticsSnapshot_) {
        use(*this, *diagnosticsSnapshot_);
        return;
    }
    // The task touches only what outlives the page; the page itself only through onPage().
    asio::post(background_, [services = &services_, mainActor = &mainActor_, page = PageToken(self_),
                             analysisUnavailable = host_.analysisUnavailableReason(), use = std::move(use)] {
        auto snapshot = std::make_shared<const SupportDiagnosticsSnapshot>(
            services->collectDiagnostics(analysisUnavailable));
        onPage(*mainActor, page, [use, snapshot](SupportPagePresenter& self) { use(self, *snapshot); });
    });
}

void SupportPagePresenter::setKind(SupportSubmissionKind kind) {
    if (!kindPickerEnabled() || kind == kind_) {
        return;
    }
    kind_ = kind;
    if (kind == SupportSubmissionKind::bug_report && trimWhiteSpace(summary_).empty() &&
        trimWhiteSpace(message_).empty()) {
        auto draft = SupportBugDraftBuilder::initialBugDraft(host_.lastErrorMessage());
        summary_ = std::move(draft.summary);
        message_ = std::move(draft.message);
    }
    changed();
}

void SupportPagePresenter::setSummary(std::string summary) {
    summary_ = std::move(summary);
    changed();
}

void SupportPagePresenter::setMessage(std::string message) {
    message_ = std::move(message);
    changed();
}

void SupportPagePresenter::setAllowFollowUp(bool allow) {
    allowFollowUp_ = allow;
    changed();
}

void SupportPagePresenter::setEmail(std::string email) {
    email_ = std::move(email);
    changed();
}

void SupportPagePresenter::setIncludeDiagnostics(bool include) {
    includeDiagnostics_ = include;
    changed();
}

void SupportPagePresenter::showAcknowledgements(bool shown) {
    showingAcknowledgements_ = shown;
    changed();
}

std::string SupportPagePresenter::trimmedFollowUpEmail() const {
    return trimWhiteSpace(email_);
}

bool SupportPagePresenter::hasSupportAddress() const {
    return supportSubmissionURL(settings::read(environment_, SupportClient::kBaseAddressSetting)).has_value();
}

std::optional<std::string> SupportPagePresenter::supportAddressNote() const {
    if (hasSupportAddress()) {
        return std::nullopt;
    }
    return "No support address is set (ORVALEN_SUPPORT_URL), so messages cannot be sent from here. Copy the "
           "diagnostic summary or open a public GitHub issue instead.";
}

std::string SupportPagePresenter::leadText() const {
    if (hasSupportAddress()) {
        return "Private support intake is the default path for feedback and bug reports. Public GitHub "
               "issues "
               "stay available as a secondary option.";
    }
    return "This installation sends nothing itself: it has no private support address. Report through a "
           "public "
           "GitHub issue, with the diagnostic summary copied from below.";
}

bool SupportPagePresenter::canSend() const {
    return !trimWhiteSpace(summary_).empty() && !trimWhiteSpace(message_).empty() &&
           (!allowFollowUp_ || SupportEmailValidator::isPlausible(trimmedFollowUpEmail()));
}

std::optional<std::string> SupportPagePresenter::followUpEmailValidationMessage() const {
    if (!allowFollowUp_) {
        return std::nullopt;
    }
    const std::string address = trimmedFollowUpEmail();
    if (address.empty()) {
        return "Email is required if you want a reply.";
    }
    if (!SupportEmailValidator::isPlausible(address)) {
        return "Enter a valid email address.";
    }
    return std::nullopt;
}

bool SupportPagePresenter::followUpEmailHasInvalidValue() const {
    const std::string address = trimmedFollowUpEmail();
    return allowFollowUp_ && !address.empty() && !SupportEmailValidator::isPlausible(address);
}

std::string SupportPagePresenter::supportSafeDiagnosticsSummary() const {
    return diagnosticsSnapshot_ ? diagnosticsSnapshot_->supportSafeSummary : kLoadingDiagnostics;
}

bool SupportPagePresenter::recentContextEnabled() const {
    return !isSending_ && !isAddingRecentContext_ && host_.cliInstalled();
}

std::string SupportPagePresenter::recentContextTitle() const {
    return isAddingRecentContext_ ? "Adding recent context…" : "Add recent context";
}

bool SupportPagePresenter::installHintVisible() const {
    return recentContextVisible() && !host_.cliInstalled();
}

SupportSubmission SupportPagePresenter::formSubmission() const {
    SupportSubmission submission;
    submission.kind = kind_;
    submission.summary = trimWhiteSpace(summary_);
    submission.message = trimWhiteSpace(message_);
    if (allowFollowUp_) {
        submission.contact_email = trimmedFollowUpEmail();
    }
    submission.allow_follow_up = allowFollowUp_;
    submission.source = "desktop_app";
    submission.source_surface = sourceSurface(kind_);
    submission.includes_diagnostics = includeDiagnostics_;
    return submission;
}

void SupportPagePresenter::addDiagnostics(SupportSubmission& submission,
                                          const SupportDiagnosticsSnapshot& snapshot) {
    submission.app_version = snapshot.appVersion;
    submission.os_version = snapshot.osVersion;
    if (submission.includes_diagnostics) {
        submission.diagnostic_summary = snapshot.supportSafeSummary;
        submission.build_number = snapshot.buildNumber;
        submission.build_commit = snapshot.buildCommit;
        submission.bundle_id = snapshot.bundleID;
    }
}

void SupportPagePresenter::sendSubmission() {
    if (isSending_ || isAddingRecentContext_ || trimWhiteSpace(summary_).empty() ||
        trimWhiteSpace(message_).empty()) {
        return;
    }
    if (allowFollowUp_ && !SupportEmailValidator::isPlausible(trimmedFollowUpEmail())) {
        setFeedback("Enter a valid email address to request follow-up.", true);
        changed();
        return;
    }
    isSending_ = true;
    feedbackMessage_.reset();
    changed();
    // The record is taken from the form now; without a snapshot yet, one is collected in the
    // background for this send only.
    std::optional<SupportDiagnosticsSnapshot> snapshot = diagnosticsSnapshot_;
    asio::post(background_, [services = &services_, mainActor = &mainActor_, page = PageToken(self_),
                             submission = formSubmission(), snapshot = std::move(snapshot),
                             analysisUnavailable = host_.analysisUnavailableReason()]() mutable {
        std::exception_ptr failure;
        try {
            addDiagnostics(submission,
                           snapshot ? *snapshot : services->collectDiagnostics(analysisUnavailable));
            services->submit(submission);
        } catch (...) {
            failure = std::current_exception();
        }
        onPage(*mainActor, page, [failure](SupportPagePresenter& self) {
            self.isSending_ = false;
            if (failure) {
                self.setFeedback(sendFailureText(failure), true);  // everything typed stays
            } else {
                self.summary_.clear();
                self.message_.clear();
                self.email_.clear();
                self.allowFollowUp_ = false;
                self.includeDiagnostics_ = true;
                self.setFeedback("Private support submission sent.", false);
            }
            self.changed();
        });
    });
}

void SupportPagePresenter::addRecentContext() {
    if (isSending_ || isAddingRecentContext_ || !host_.cliInstalled()) {
        return;
    }
    isAddingRecentContext_ = true;
    feedbackMessage_.reset();
    changed();
    asio::co_spawn(
        background_,
        [services = &services_]() -> asio::awaitable<SupportContextSnapshot> {
            co_return co_await services->fetchSupportContext();
        },
        [services = &services_, mainActor = &mainActor_, page = PageToken(self_)](
            std::exception_ptr failure, SupportContextSnapshot snapshot) {
            // Rendered here, off the main thread: the PII filter's expressions take their time.
            std::string block;
            if (!failure) {
                block = SupportBugDraftBuilder::renderRecentContext(snapshot, services->homeFolder());
            }
            onPage(*mainActor, page, [failure, block = std::move(block)](SupportPagePresenter& self) {
                self.isAddingRecentContext_ = false;
                if (failure) {
                    self.setFeedback(recentContextErrorMessage(failure), true);
                } else if (self.kind_ == SupportSubmissionKind::bug_report && !self.isSending_) {
                    self.message_ =
                        SupportBugDraftBuilder::insertingOrReplacingRecentContext(block, self.message_);
                    self.setFeedback(
                        "Recent Orvalen context added to the draft. You can edit it before sending.", false);
                }  // else the kind changed or a send began meanwhile: the result is dropped
                self.changed();
            });
        });
}

void SupportPagePresenter::copyDiagnostics() {
    withDiagnostics([](SupportPagePresenter& self, const SupportDiagnosticsSnapshot& snapshot) {
        self.host_.copyToClipboard(snapshot.supportSafeSummary);
        self.setFeedback("Diagnostic summary copied to the clipboard.", false);
        self.changed();
    });
}

void SupportPagePresenter::openPublicIssue() {
    const std::string address = settings::readOrDefault(environment_, kPublicIssuesSetting);
    if (!isWebAddress(address)) {
        setFeedback("Public issues URL is invalid.", true);
        changed();
        return;
    }
    host_.openUrl(address);
    host_.publicIssueOpened();
}

}  // namespace orvalen::support

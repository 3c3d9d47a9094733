// SupportPagePresenterTests.cpp: the support page without its widgets. The page's services stand
// behind a fake whose calls the test holds and releases, so that a test decides when a send or a
// fetch ends; the main thread is a hand-driven main actor, the background a thread of the test's
// own. The last tests run the page on the real services: a loopback server as the support
// collection and a script as the query tool.
#include <Support/SupportPagePresenter.h>

#include <Support/SupportBugDraftBuilder.h>
#include <Support/SupportClientError.h>
#include <Support/SupportContextClientError.h>
#include <Support/SupportPageServices.system.adapter.h>

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <Foundation/TaskClock.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/LoopbackHttpServer.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/CoroutineThread.h>
#include <RecorderTestSupport/ManualMainActor.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace orvalen::support {
namespace {

using namespace std::chrono_literals;
using testing::CoroutineThread;
using testing::eventually;
using testing::HttpReply;
using testing::LoopbackHttpServer;
using testing::ManualMainActor;
using testing::MapEnvironment;
using testing::TemporaryHome;

const SupportDiagnosticsSnapshot kSnapshot{"0.6.6-beta",      "165",
                                           "abc1234",         "Debian GNU/Linux 12 (bookworm)",
                                           "com.orvalen.app", "App version: 0.6.6-beta\nBuild number: 165"};

// Holds the callers of a service until the test opens it.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
};

class FakeServices final : public SupportPageServices {
public:
    SupportDiagnosticsSnapshot collectDiagnostics(
        const std::optional<std::string>& analysisUnavailable) override {
        std::lock_guard lock(reasonsMutex_);
        ++collections;
        analysisReasons.push_back(analysisUnavailable);
        return kSnapshot;
    }
    void submit(const SupportSubmission& submission) override {
        submitGate.pass();
        std::lock_guard lock(mutex_);
        submitted_.push_back(submission);
        if (submitFailure) {
            throw *submitFailure;
        }
    }
    asio::awaitable<SupportContextSnapshot> fetchSupportContext() override {
        fetchGate.pass();  // blocks the background thread, which only this test uses
        ++fetches;
        if (fetchFailure) {
            throw *fetchFailure;
        }
        co_return context;
    }
    std::filesystem::path homeFolder() const override { return "/home/ana"; }

    std::vector<SupportSubmission> submitted() const {
        std::lock_guard lock(mutex_);
        return submitted_;
    }

    std::atomic<int> collections{0};
    std::vector<std::optional<std::string>> analysisReasons;  // guarded by reasonsMutex_
    std::atomic<int> fetches{0};
    std::optional<SupportClientError> submitFailure;
    std::optional<SupportContextClientError> fetchFailure;
    SupportContextSnapshot context{
        "2026-12-17T10:00:00Z", 7200, {{"2026-12-17T09:55:00Z", "Editing", {"Code"}}}, {}};
    Gate submitGate;
    Gate fetchGate;

private:
    mutable std::mutex mutex_;
    std::mutex reasonsMutex_;
    std::vector<SupportSubmission> submitted_;
};

class RecordingHost final : public SupportPageHost {
public:
    std::optional<std::string> lastErrorMessage() const override { return lastError; }
    bool cliInstalled() const override { return cli; }
    std::optional<std::string> analysisUnavailableReason() const override { return analysisUnavailable; }
    void publicIssueOpened() override { ++issueCallbacks; }
    void copyToClipboard(const std::string& text) override { clipboard.push_back(text); }
    void openUrl(const std::string& url) override { opened.push_back(url); }

    std::optional<std::string> lastError;
    bool cli = true;
    std::optional<std::string> analysisUnavailable;
    int issueCallbacks = 0;
    std::vector<std::string> clipboard;
    std::vector<std::string> opened;
};

// A page on the fakes, with the background on a thread of its own; a support address is set unless
// the test gives other variables.
struct PageHarness {
    explicit PageHarness(MapEnvironment::Variables variables = {{"ORVALEN_SUPPORT_URL",
                                                                 "https://support.example.com"}})
        : environment(std::move(variables)),
          page(std::make_unique<SupportPagePresenter>(host, services, mainActor, background.executor(),
                                                      environment)) {
        page->onChange = [this] { ++changes; };
    }
    ~PageHarness() {
        services.submitGate.open();
        services.fetchGate.open();
        background.stop();
    }
    // Waits for the background to hand something to the main thread, and runs it there.
    bool settle() {
        if (!eventually([&] { return mainActor.pendingCount() > 0; })) {
            return false;
        }
        mainActor.runPending();
        return true;
    }
    void fillForm() {
        page->setSummary("  Crash  ");
        page->setMessage("\nIt quits.\n");
    }

    MapEnvironment environment;
    FakeServices services;
    RecordingHost host;
    ManualMainActor mainActor;
    CoroutineThread background;
    std::unique_ptr<SupportPagePresenter> page;
    int changes = 0;
};

TEST(SupportPagePresenter, ANewPageIsAnEmptyFeedbackFormWhoseDiagnosticsLoadOnce) {
    PageHarness harness;
    auto& page = *harness.page;
    EXPECT_EQ(page.kind(), SupportSubmissionKind::feedback);
    EXPECT_FALSE(page.allowFollowUp());
    EXPECT_EQ(page.followUpEmailValidationMessage(), std::nullopt);
    EXPECT_TRUE(page.includeDiagnostics());
    EXPECT_FALSE(page.sendEnabled());
    EXPECT_EQ(page.sendTitle(), "Send");
    EXPECT_FALSE(page.recentContextVisible());
    EXPECT_EQ(page.supportSafeDiagnosticsSummary(), "Loading diagnostics…");

    page.pageShown();
    page.pageShown();
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(page.supportSafeDiagnosticsSummary(), kSnapshot.supportSafeSummary);
    EXPECT_EQ(harness.services.collections, 1);
    EXPECT_GT(harness.changes, 0);
    page.pageShown();
    EXPECT_EQ(harness.mainActor.pendingCount(), 0U);
    EXPECT_EQ(harness.services.collections, 1);
}

TEST(SupportPagePresenter, TheLeadAndTheDiagnosticsSayWhatThisInstallationDoes) {
    {
        PageHarness harness;
        EXPECT_EQ(
            harness.page->leadText(),
            "Private support intake is the default path for feedback and bug reports. Public GitHub issues "
            "stay available as a secondary option.");
    }
    PageHarness harness(MapEnvironment::Variables{});  // no support address
    EXPECT_EQ(harness.page->leadText(),
              "This installation sends nothing itself: it has no private support address. Report through a "
              "public GitHub issue, with the diagnostic summary copied from below.");
    // Why analysis cannot run goes to the diagnostics, as the console says it.
    harness.host.analysisUnavailable = "The runtime files could not be downloaded: no route";
    harness.page->pageShown();
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.services.analysisReasons,
              std::vector<std::optional<std::string>>{"The runtime files could not be downloaded: no route"});
}

TEST(SupportPagePresenter, SendsOnlyWithTextAndWithAPlausibleAddressWhenAReplyIsWanted) {
    struct Case {
        const char* name;
        std::string summary;
        std::string message;
        bool followUp;
        std::string email;
        bool canSend;
        std::optional<std::string> validation;
        bool invalid;
    };
    const Case cases[] = {
        {"both texts", "S", "M", false, "", true, std::nullopt, false},
        {"white space only", " \n", "\t\n ", false, "", false, std::nullopt, false},
        {"no message", "S", "", false, "", false, std::nullopt, false},
        {"a reply without an address", "S", "M", true, "  ", false, "Email is required if you want a reply.",
         false},
        {"a reply to an implausible address", "S", "M", true, "ana@example", false,
         "Enter a valid email address.", true},
        {"a reply to a plausible address", "S", "M", true, " ana@example.com ", true, std::nullopt, false},
        {"an address typed but no reply wanted", "S", "M", false, "nonsense", true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageHarness harness;
        auto& page = *harness.page;
        page.setSummary(c.summary);
        page.setMessage(c.message);
        page.setAllowFollowUp(c.followUp);
        page.setEmail(c.email);
        EXPECT_EQ(page.canSend(), c.canSend);
        EXPECT_EQ(page.sendEnabled(), c.canSend);
        EXPECT_EQ(page.followUpEmailValidationMessage(), c.validation);
        EXPECT_EQ(page.followUpEmailHasInvalidValue(), c.invalid);
    }
}

TEST(SupportPagePresenter, ABugReportOnAnEmptyFormStartsFromTheDraft) {
    PageHarness harness;
    harness.host.lastError = "Bridge failed";
    auto& page = *harness.page;
    page.setSummary("  ");
    page.setMessage("\n");
    page.setKind(SupportSubmissionKind::bug_report);
    const auto draft = SupportBugDraftBuilder::initialBugDraft("Bridge failed");
    EXPECT_EQ(page.summary(), draft.summary);
    EXPECT_EQ(page.message(), draft.message);
    EXPECT_TRUE(page.recentContextVisible());

    page.setMessage("mine");
    page.setKind(SupportSubmissionKind::feedback);
    page.setKind(SupportSubmissionKind::bug_report);
    EXPECT_EQ(page.summary(), draft.summary) << "a form with text is left alone";
    EXPECT_EQ(page.message(), "mine");
}

TEST(SupportPagePresenter, SendsTheFormWithTheDiagnosticsItAsksFor) {
    struct Case {
        const char* name;
        bool includeDiagnostics;
        bool followUpAtTheEnd;
        SupportSubmission expected;
    };
    SupportSubmission withAll{SupportSubmissionKind::support_request,
                              "Crash",
                              "It quits.",
                              "ana@example.com",
                              true,
                              "desktop_app",
                              "support.request",
                              "0.6.6-beta",
                              "Debian GNU/Linux 12 (bookworm)",
                              true,
                              kSnapshot.supportSafeSummary,
                              "165",
                              "abc1234",
                              "com.orvalen.app"};
    SupportSubmission bare = withAll;
    bare.contact_email.reset();
    bare.allow_follow_up = false;
    bare.includes_diagnostics = false;
    bare.diagnostic_summary.reset();
    bare.build_number.reset();
    bare.build_commit.reset();
    bare.bundle_id.reset();
    const Case cases[] = {
        {"diagnostics and a reply", true, true, withAll},
        {"no diagnostics; the address typed but the reply switched off again", false, false, bare},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageHarness harness;
        auto& page = *harness.page;
        page.pageShown();
        ASSERT_TRUE(harness.settle());
        page.setKind(SupportSubmissionKind::support_request);
        harness.fillForm();
        page.setAllowFollowUp(true);
        page.setEmail(" ana@example.com ");
        page.setAllowFollowUp(c.followUpAtTheEnd);
        page.setIncludeDiagnostics(c.includeDiagnostics);
        page.sendSubmission();
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(harness.services.submitted(), std::vector<SupportSubmission>{c.expected});
    }
}

TEST(SupportPagePresenter, ASentMessageClearsTheFormAndAFailedOneKeepsIt) {
    PageHarness harness;
    auto& page = *harness.page;
    page.setKind(SupportSubmissionKind::support_request);
    harness.fillForm();
    page.setAllowFollowUp(true);
    page.setEmail("ana@example.com");
    page.setIncludeDiagnostics(false);

    harness.services.submitFailure =
        SupportClientError::serverRejected("The support service had a server error.");
    page.sendSubmission();
    EXPECT_TRUE(page.isSending());
    EXPECT_EQ(page.sendTitle(), "Sending…");
    EXPECT_FALSE(page.sendEnabled());
    ASSERT_TRUE(harness.settle());
    EXPECT_FALSE(page.isSending());
    EXPECT_EQ(page.feedbackMessage(), "The support service had a server error.");
    EXPECT_TRUE(page.feedbackIsError());
    EXPECT_EQ(page.summary(), "  Crash  ");
    EXPECT_EQ(page.email(), "ana@example.com");
    EXPECT_FALSE(page.includeDiagnostics());

    harness.services.submitFailure.reset();
    page.sendSubmission();
    EXPECT_EQ(page.feedbackMessage(), std::nullopt) << "a send clears the status line";
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(page.feedbackMessage(), "Private support submission sent.");
    EXPECT_FALSE(page.feedbackIsError());
    EXPECT_EQ(page.summary(), "");
    EXPECT_EQ(page.message(), "");
    EXPECT_EQ(page.email(), "");
    EXPECT_FALSE(page.allowFollowUp());
    EXPECT_TRUE(page.includeDiagnostics());
    EXPECT_EQ(page.kind(), SupportSubmissionKind::support_request);
    EXPECT_EQ(harness.services.collections, 2) << "each send collected for itself; the page stored none";
    EXPECT_EQ(page.diagnosticsSnapshot(), std::nullopt);
}

TEST(SupportPagePresenter, RefusesToSendToAnImplausibleAddress) {
    PageHarness harness;
    auto& page = *harness.page;
    harness.fillForm();
    page.setAllowFollowUp(true);
    page.setEmail("not an address");
    page.sendSubmission();
    EXPECT_EQ(page.feedbackMessage(), "Enter a valid email address to request follow-up.");
    EXPECT_TRUE(page.feedbackIsError());
    EXPECT_FALSE(page.isSending());
    EXPECT_FALSE(eventually([&] { return harness.mainActor.pendingCount() > 0; }, 50ms));
    EXPECT_TRUE(harness.services.submitted().empty());
}

TEST(SupportPagePresenter, AddsRecentContextToABugReportAndReplacesItTheSecondTime) {
    PageHarness harness;
    auto& page = *harness.page;
    page.setKind(SupportSubmissionKind::bug_report);
    page.setMessage("What I saw");
    harness.services.fetchGate.close();
    page.addRecentContext();
    EXPECT_TRUE(page.isAddingRecentContext());
    EXPECT_EQ(page.recentContextTitle(), "Adding recent context…");
    EXPECT_FALSE(page.kindPickerEnabled());
    EXPECT_FALSE(page.recentContextEnabled());
    EXPECT_FALSE(page.sendEnabled());
    page.setKind(SupportSubmissionKind::feedback);
    page.sendSubmission();
    page.addRecentContext();
    EXPECT_EQ(page.kind(), SupportSubmissionKind::bug_report) << "the kind picker responded";
    EXPECT_FALSE(page.isSending()) << "a send started";

    harness.services.fetchGate.open();
    ASSERT_TRUE(harness.settle());
    const std::string block =
        SupportBugDraftBuilder::renderRecentContext(harness.services.context, "/home/ana");
    EXPECT_EQ(page.message(), SupportBugDraftBuilder::insertingOrReplacingRecentContext(block, "What I saw"));
    EXPECT_EQ(page.feedbackMessage(),
              "Recent Orvalen context added to the draft. You can edit it before sending.");
    EXPECT_EQ(harness.services.fetches, 1);

    harness.services.context.generatedAt = "later";
    page.addRecentContext();
    ASSERT_TRUE(harness.settle());
    const std::string newer =
        SupportBugDraftBuilder::renderRecentContext(harness.services.context, "/home/ana");
    EXPECT_EQ(page.message(), SupportBugDraftBuilder::insertingOrReplacingRecentContext(newer, "What I saw"));
}

TEST(SupportPagePresenter, TellsAFailedFetchAndKeepsTheMessage) {
    PageHarness harness;
    auto& page = *harness.page;
    page.setKind(SupportSubmissionKind::bug_report);
    const std::string draft = page.message();
    harness.services.fetchFailure =
        SupportContextClientError::binaryNotFound("/home/ana/.orvalen/bin/orvalen-query");
    page.addRecentContext();
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(page.feedbackMessage(),
              "Couldn’t add recent context. The local orvalen-query CLI is not installed. "
              "Repair the CLI installation and try again.");
    EXPECT_TRUE(page.feedbackIsError());
    EXPECT_FALSE(page.isAddingRecentContext());
    EXPECT_EQ(page.message(), draft);
}

TEST(SupportPagePresenter, WithoutTheQueryToolRecentContextIsOffAndTheHintShows) {
    PageHarness harness;
    harness.host.cli = false;
    auto& page = *harness.page;
    EXPECT_FALSE(page.installHintVisible()) << "only for bug reports";
    page.setKind(SupportSubmissionKind::bug_report);
    EXPECT_TRUE(page.installHintVisible());
    EXPECT_FALSE(page.recentContextEnabled());
    page.addRecentContext();
    EXPECT_FALSE(page.isAddingRecentContext());
    EXPECT_EQ(harness.services.fetches, 0);
}

TEST(SupportPagePresenter, CopiesTheSummaryEvenBeforeItIsLoadedAndWithDiagnosticsOff) {
    PageHarness harness;
    auto& page = *harness.page;
    page.setIncludeDiagnostics(false);
    page.copyDiagnostics();
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.host.clipboard, std::vector<std::string>{kSnapshot.supportSafeSummary});
    EXPECT_EQ(page.feedbackMessage(), "Diagnostic summary copied to the clipboard.");
    EXPECT_FALSE(page.feedbackIsError());
    EXPECT_EQ(page.diagnosticsSnapshot(), std::nullopt);
}

TEST(SupportPagePresenter, OpensOnlyAWebAddressForPublicIssues) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {"unset: the built-in address", std::nullopt, "https://github.com/orvalen/orvalen/issues/new"},
        {"set", "https://issues.example.com/new", "https://issues.example.com/new"},
        {"set empty", "", std::nullopt},
        {"not a URL", "issues please", std::nullopt},
        {"another scheme", "file:///etc/passwd", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageHarness harness({{SupportPagePresenter::kPublicIssuesSetting.name, c.setting}});
        harness.page->openPublicIssue();
        if (c.opened) {
            EXPECT_EQ(harness.host.opened, std::vector<std::string>{*c.opened});
            EXPECT_EQ(harness.host.issueCallbacks, 1);
            EXPECT_EQ(harness.page->feedbackMessage(), std::nullopt);
        } else {
            EXPECT_TRUE(harness.host.opened.empty());
            EXPECT_EQ(harness.host.issueCallbacks, 0);
            EXPECT_EQ(harness.page->feedbackMessage(), "Public issues URL is invalid.");
            EXPECT_TRUE(harness.page->feedbackIsError());
        }
    }
}

TEST(SupportPagePresenter, AResultThatComesAfterThePageClosedIsDropped) {
    PageHarness harness;
    harness.fillForm();
    harness.services.submitGate.close();
    harness.page->sendSubmission();
    const int changesWhileOpen = harness.changes;
    harness.page.reset();  // the user left the page while sending
    harness.services.submitGate.open();
    ASSERT_TRUE(eventually([&] { return harness.services.submitted().size() == 1; }))
        << "the send was cancelled";
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.changes, changesWhileOpen) << "the closed page was written to";
}

// The page on the real services: a send reaches a loopback support collection, recent context
// comes from a script installed as the query tool.
TEST(SupportPagePresenter, WorksOnTheSystemServices) {
    const TemporaryHome home;
    home.writeFile(
        ".orvalen/bin/orvalen-query",
        "#!/bin/sh\ncat <<'EOF'\n{\"data\": {\"context_window_seconds\": 7200, \"recent_observations\": [],"
        " \"status\": {\"recorder_likely_active\": true}}, \"meta\": {\"current_datetime\": "
        "\"now\"}}\nEOF\n");
    std::filesystem::permissions(home.path() / ".orvalen/bin/orvalen-query",
                                 std::filesystem::perms::owner_all);
    LoopbackHttpServer server;
    server.setDefaultReply(HttpReply::json(201, "{}"));
    const MapEnvironment environment(
        {{"HOME", home.path().string()}, {"ORVALEN_SUPPORT_URL", server.baseUrl()}});
    SystemTaskClock clock;
    SystemSupportPageServices services(environment, home.path(), home.path() / "app",
                                       {posixProcessSpawner(), clock});
    RecordingHost host;
    ManualMainActor mainActor;
    CoroutineThread background;
    {
        SupportPagePresenter page(host, services, mainActor, background.executor(), environment);
        const auto settle = [&] {
            EXPECT_TRUE(eventually([&] { return mainActor.pendingCount() > 0; }));
            mainActor.runPending();
        };
        page.pageShown();
        settle();
        ASSERT_TRUE(page.diagnosticsSnapshot().has_value());
        EXPECT_NE(page.supportSafeDiagnosticsSummary().find("CLI sync: missing bundled"), std::string::npos);

        page.setKind(SupportSubmissionKind::bug_report);
        page.addRecentContext();
        settle();
        EXPECT_NE(page.message().find("Recorder likely active: Yes"), std::string::npos) << page.message();

        page.sendSubmission();
        settle();
        EXPECT_EQ(page.feedbackMessage(), "Private support submission sent.");
    }
    background.stop();
    ASSERT_EQ(server.requests().size(), 1U);
    const auto sent = SupportSubmission::decode(server.requests()[0].body);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->source_surface, "support.bug");
    EXPECT_NE(sent->message.find(std::string(SupportBugDraftBuilder::kBeginMarker)), std::string::npos);
}

TEST(SupportPagePresenter, WithoutASupportAddressNothingCanBeSentAndThePageSaysWhy) {
    const std::pair<MapEnvironment::Variables, bool> cases[] = {
        {{}, false},
        {{{"ORVALEN_SUPPORT_URL", ""}}, false},
        {{{"ORVALEN_SUPPORT_URL", "http://support.example.com"}}, false},  // plain http off this computer
        {{{"ORVALEN_SUPPORT_URL", "https://support.example.com"}}, true},
    };
    for (const auto& [variables, addressed] : cases) {
        PageHarness harness(variables);
        auto& page = *harness.page;
        page.setSummary("S");
        page.setMessage("M");
        EXPECT_TRUE(page.canSend()) << "the form itself is complete";
        EXPECT_EQ(page.hasSupportAddress(), addressed);
        EXPECT_EQ(page.sendEnabled(), addressed);
        EXPECT_EQ(page.supportAddressNote().has_value(), !addressed);
    }
    EXPECT_EQ(
        PageHarness(MapEnvironment::Variables{}).page->supportAddressNote(),
        "No support address is set (ORVALEN_SUPPORT_URL), so messages cannot be sent from here. Copy the "
        "diagnostic summary or open a public GitHub issue instead.");
}

}  // namespace
}  // namespace orvalen::support

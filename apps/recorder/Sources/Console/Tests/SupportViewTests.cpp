// SupportViewTests.cpp: the Support page drawn offscreen over the real support services: a loopback
// HTTP server started by the test stands in for the support collection, a script in the temporary
// home for the query tool, the Qt main thread is the main actor and a thread of the test's own the
// background. Asserted by object names, texts and sampled pixels; the clipboard and the browser
// are the application's own (the browser through a URL handler the test installs). Also a reply
// that arrives after the page was closed, in the console window.
#include <ConsoleViews/AcknowledgementsView.h>
#include <ConsoleWidgets/EditorialSegmentedPicker.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/ProgressButton.h>
#include <ConsoleViews/SupportView.h>
#include <Console/ConsoleRootView.h>
#include <Console/ConsoleWindowController.h>

#include <ConsolePages/Tests/ConsoleFakes.h>
#include "WidgetTesting.h"

#include <Platform/MainActor.qt.adapter.h>
#include <Support/SupportBugDraftBuilder.h>
#include <Support/SupportPageServices.system.adapter.h>

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <Foundation/TaskClock.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/LoopbackHttpServer.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/CoroutineThread.h>
#include <RecorderTestSupport/QtEvents.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace orvalen::console {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalen::testing::eventually;
using orvalen::testing::eventuallyWithQtEvents;
using orvalen::testing::HttpReply;
using orvalen::testing::LoopbackHttpServer;
using orvalen::testing::MapEnvironment;
using orvalen::testing::TemporaryHome;
using support::SupportSubmission;
using testing::blended;
using testing::colorNear;
using testing::grabForReview;
using testing::isShown;
using testing::labelText;

constexpr const char* kRecordsPath = "/api/collections/support_submissions/records";

// Records the addresses the page opens in the browser, in place of xdg-open.
class BrowserRecorder : public QObject {
    Q_OBJECT

public:
    BrowserRecorder() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~BrowserRecorder() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    std::vector<QString> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.push_back(url.toString()); }
};

// The real services, except that a send's outcome is held back until the test releases it: the
// service has answered, but the page learns of it only later. Released at the latest when it goes,
// which waits for a held send to leave first.
class HeldReplies final : public support::SupportPageServices {
public:
    explicit HeldReplies(support::SupportPageServices& real) : real_(real) {}
    ~HeldReplies() override {
        release();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return inside_ == 0; });
    }

    support::SupportDiagnosticsSnapshot collectDiagnostics(
        const std::optional<std::string>& analysisUnavailable) override {
        return real_.collectDiagnostics(analysisUnavailable);
    }
    void submit(const SupportSubmission& submission) override {
        std::unique_lock lock(mutex_);
        ++inside_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            real_.submit(submission);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        changed_.wait(lock, [this] { return released_; });
        ++returned;
        --inside_;
        changed_.notify_all();
        lock.unlock();
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    asio::awaitable<support::SupportContextSnapshot> fetchSupportContext() override {
        co_return co_await real_.fetchSupportContext();
    }
    fs::path homeFolder() const override { return real_.homeFolder(); }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::atomic<int> returned{0};

private:
    support::SupportPageServices& real_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;  // guarded by mutex_
    int inside_ = 0;         // guarded by mutex_: sends in submit()
};

// A temporary home, the support collection on a loopback server, the real services over both, the
// Qt thread as the main actor and a background thread; a view model whose query tool is reachable
// unless a test says otherwise.
struct SupportFixture {
    TemporaryHome home;
    LoopbackHttpServer server;
    MapEnvironment environment;
    SystemTaskClock clock;
    support::SystemSupportPageServices services;
    platform::QtMainActor mainActor{&testing::widgetApplication()};
    testing::ModelFixture model{"activated"};
    orvalen::testing::CoroutineThread background;  // after what its work uses: stopped first

    explicit SupportFixture(std::optional<std::string> publicIssues = std::nullopt)
        : environment({{"HOME", home.path().string()},
                       {"ORVALEN_SUPPORT_URL", server.baseUrl()},
                       {"ORVALEN_PUBLIC_ISSUES_URL", publicIssues}}),
          services(environment, home.path(), home.path() / "app", {posixProcessSpawner(), clock}) {
        server.setReply(kRecordsPath, HttpReply::json(201, "{}"));
        setQueryToolReachable(true);
        testing::showRecorderState(*model.model, testing::recordingStopped("The analysis bridge stopped."));
    }
    void setQueryToolReachable(bool reachable) {
        model.answers.queryToolReachable = reachable;
        model.model->refreshRecommendedSetup();
    }
    SupportView::Services pageServices(support::SupportPageServices& work) {
        return {work, mainActor, background.executor(), environment};
    }
    SupportView::Services pageServices() { return pageServices(services); }
    // A query tool that answers the support-context command with one observation.
    void installQueryTool() {
        const fs::path tool = home.writeFile(
            ".orvalen/bin/orvalen-query",
            "#!/bin/sh\ncat <<'EOF'\n{\"data\": {\"context_window_seconds\": 7200, \"recent_observations\": "
            "[{\"applications\": [\"Code\"], \"timestamp\": \"2026-12-17T09:55:00Z\","
            " \"vlm_description\": \"Editing the parser\"}],"
            " \"status\": {\"recorder_likely_active\": true}}, \"meta\": {\"current_datetime\": "
            "\"now\"}}\nEOF\n");
        fs::permissions(tool, fs::perms::owner_all);
    }
};

template <typename Widget>
Widget* find(const QWidget& page, const char* name) {
    auto* widget = page.findChild<Widget*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

ProgressButton* sendButton(const QWidget& page) {
    return find<ProgressButton>(page, "sendButton");
}

QColor textColor(const QWidget& page, const char* name) {
    return find<QWidget>(page, name)->palette().color(QPalette::WindowText);
}

void fillForm(QWidget& page, const QString& summary, const QString& message) {
    QTest::keyClicks(find<QLineEdit>(page, "summaryField"), summary);
    find<QPlainTextEdit>(page, "messageEditor")
        ->insertPlainText(message);  // as typed (keyClicks refuses "\n")
}

// Waits, running Qt's events, until the page shows a status line.
bool statusShown(const QWidget& page) {
    return eventuallyWithQtEvents([&] { return isShown(page, "feedbackLine"); }, 20s);
}

TEST(SupportView, ANewPageIsAnEmptyFeedbackFormUntilItsDiagnosticsArrive) {
    SupportFixture fixture;
    SupportView page(*fixture.model.model, fixture.pageServices());
    const QImage image = grabForReview(page, "support-page", {720, 1200});

    EXPECT_EQ(page.objectName(), "SupportView");
    EXPECT_EQ(labelText(page, "title"), "Support");
    EXPECT_EQ(labelText(page, "lead"),
              "Private support intake is the default path for feedback and bug reports. "
              "Public GitHub issues stay available as a secondary option.");
    const QWidget* picker = find<QWidget>(page, "kindPicker");
    EXPECT_EQ(find<QPushButton>(*picker, "segment0")->text(), "Feedback");
    EXPECT_EQ(find<QPushButton>(*picker, "segment1")->text(), "Bug report");
    EXPECT_EQ(find<QPushButton>(*picker, "segment2")->text(), "Support request");
    EXPECT_TRUE(find<QPushButton>(*picker, "segment0")->property("selected").toBool());
    EXPECT_EQ(find<QLineEdit>(page, "summaryField")->placeholderText(), "Briefly describe what you need");
    EXPECT_GE(find<QPlainTextEdit>(page, "messageEditor")->height(), 140);
    EXPECT_EQ(find<QCheckBox>(page, "allowFollowUp")->text(), "Allow follow-up");
    EXPECT_FALSE(find<QCheckBox>(page, "allowFollowUp")->isChecked());
    EXPECT_FALSE(isShown(page, "emailGroup"));
    EXPECT_EQ(find<QCheckBox>(page, "includeDiagnostics")->text(), "Include diagnostics");
    EXPECT_TRUE(find<QCheckBox>(page, "includeDiagnostics")->isChecked());
    EXPECT_EQ(labelText(page, "diagnosticsHelp"), support::SupportPagePresenter::kHelpText);
    EXPECT_EQ(labelText(page, "diagnosticsSummary"), "Loading diagnostics…") << "not shown yet";
    EXPECT_EQ(sendButton(page)->title(), "Send");
    EXPECT_FALSE(sendButton(page)->isEnabled());
    EXPECT_FALSE(isShown(page, "recentContextButton")) << "bug reports only";
    EXPECT_FALSE(isShown(page, "recentContextHint"));
    EXPECT_FALSE(isShown(page, "installHint"));
    EXPECT_EQ(find<QPushButton>(page, "copyDiagnosticsButton")->text(), "Copy diagnostic summary");
    EXPECT_EQ(find<QPushButton>(page, "openPublicIssueButton")->text(), "Open public GitHub issue…");
    EXPECT_EQ(labelText(page, "privacyText"),
              "No screenshots, recordings, observations, or work history are uploaded automatically. Private "
              "submissions only include what you type here plus optional sanitized diagnostics.");
    EXPECT_EQ(labelText(page, "legalText"),
              "Need open-source license and dependency notices? View them here without leaving Support.");
    EXPECT_EQ(find<QPushButton>(page, "openAcknowledgementsButton")->text(), "Open acknowledgements");
    EXPECT_FALSE(isShown(page, "feedbackLine"));

    EXPECT_TRUE(colorNear(image, {3, 3}, OrvalenTheme::cream()));
    const QWidget* form = find<QWidget>(page, "formCard");
    EXPECT_TRUE(
        colorNear(image, form->mapTo(&page, QPoint(form->width() - 6, 8)), OrvalenTheme::parchment()));
    const QWidget* box = find<QWidget>(page, "diagnosticsSummary");
    EXPECT_TRUE(colorNear(image, box->mapTo(&page, QPoint(box->width() - 6, box->height() / 2)),
                          OrvalenTheme::cream()));
    const QWidget* send = sendButton(page);
    EXPECT_TRUE(colorNear(image, send->mapTo(&page, QPoint(3, send->height() / 2)),
                          blended(withOpacity(OrvalenTheme::terracotta(), 0.35), OrvalenTheme::parchment()),
                          6))
        << "the faded, disabled send button";

    page.show();  // the diagnostics are collected once the page is on screen
    ASSERT_TRUE(
        eventuallyWithQtEvents([&] { return page.presenter().diagnosticsSnapshot().has_value(); }, 20s));
    const QString summary = labelText(page, "diagnosticsSummary");
    EXPECT_TRUE(summary.startsWith("App version: ")) << summary.toStdString();
    EXPECT_EQ(summary, QString::fromStdString(page.presenter().supportSafeDiagnosticsSummary()));
}

TEST(SupportView, TheFormDecidesWhetherItCanBeSent) {
    struct Case {
        const char* name;
        QString summary;
        QString message;
        bool followUp;
        QString email;
        bool sendable;
        QString validation;  // empty: none shown
        bool invalidTone;    // terracotta rather than soft ink
    };
    const Case cases[] = {
        {"empty form", "", "", false, "", false, "", false},
        {"white space only", "   ", "  \n\n ", false, "", false, "", false},
        {"summary and message", "Crash", "It crashed.", false, "", true, "", false},
        {"follow-up without an address", "Crash", "It crashed.", true, "", false,
         "Email is required if you want a reply.", false},
        {"follow-up with an implausible address", "Crash", "It crashed.", true, "ana@", false,
         "Enter a valid email address.", true},
        {"follow-up with a plausible address", "Crash", "It crashed.", true, "ana@example.com", true, "",
         false},
    };
    SupportFixture fixture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupportView page(*fixture.model.model, fixture.pageServices());
        fillForm(page, c.summary, c.message);
        if (c.followUp) {
            find<QCheckBox>(page, "allowFollowUp")->click();
            EXPECT_TRUE(isShown(page, "emailGroup"));
            QTest::keyClicks(find<QLineEdit>(page, "emailField"), c.email);
        }
        EXPECT_EQ(find<QLineEdit>(page, "emailField")->placeholderText(), "you@example.com");
        EXPECT_EQ(sendButton(page)->isEnabled(), c.sendable);
        EXPECT_EQ(isShown(page, "emailValidation"), !c.validation.isEmpty());
        if (!c.validation.isEmpty()) {
            EXPECT_EQ(labelText(page, "emailValidation"), c.validation);
            EXPECT_EQ(textColor(page, "emailValidation"),
                      c.invalidTone ? OrvalenTheme::terracotta() : OrvalenTheme::inkSoft());
        }
    }
}

TEST(SupportView, WithoutASupportAddressSendIsOffAndTheNoteSaysSoBesideIt) {
    SupportFixture fixture;
    EXPECT_FALSE(isShown(SupportView(*fixture.model.model, fixture.pageServices()), "supportAddressNote"));

    const MapEnvironment noAddress({{"HOME", fixture.home.path().string()}});
    SupportView page(*fixture.model.model, SupportView::Services{fixture.services, fixture.mainActor,
                                                                 fixture.background.executor(), noAddress});
    fillForm(page, "Crash", "It crashed.");
    grabForReview(page, "support-without-address", {880, 900});
    EXPECT_EQ(
        labelText(page, "lead"),
        "This installation sends nothing itself: it has no private support address. Report through a public "
        "GitHub issue, with the diagnostic summary copied from below.")
        << "no promise of a private intake that cannot happen";
    EXPECT_FALSE(sendButton(page)->isEnabled());
    EXPECT_TRUE(isShown(page, "supportAddressNote"));
    EXPECT_EQ(
        labelText(page, "supportAddressNote"),
        "No support address is set (ORVALEN_SUPPORT_URL), so messages cannot be sent from here. Copy the "
        "diagnostic summary or open a public GitHub issue instead.");
    // The note sits in the actions' group, right under the button.
    const QWidget* note = find<QWidget>(page, "supportAddressNote");
    EXPECT_EQ(note->parentWidget(), sendButton(page)->parentWidget());
    EXPECT_GT(note->mapTo(&page, QPoint()).y(), sendButton(page)->mapTo(&page, QPoint()).y());
}

TEST(SupportView, ABugReportStartsFromTheDraftAndOffersRecentContextOnlyWithTheQueryTool) {
    SupportFixture fixture;
    fixture.setQueryToolReachable(false);
    SupportView page(*fixture.model.model, fixture.pageServices());
    const auto draft =
        support::SupportBugDraftBuilder::initialBugDraft(std::string("The analysis bridge stopped."));

    QTest::mouseClick(find<QPushButton>(page, "segment1"), Qt::LeftButton);
    EXPECT_EQ(find<QLineEdit>(page, "summaryField")->text().toStdString(), draft.summary);
    EXPECT_EQ(find<QPlainTextEdit>(page, "messageEditor")->toPlainText().toStdString(), draft.message);
    EXPECT_TRUE(isShown(page, "recentContextButton"));
    EXPECT_EQ(find<ProgressButton>(page, "recentContextButton")->title(), "Add recent context");
    EXPECT_FALSE(find<ProgressButton>(page, "recentContextButton")->isEnabled());
    EXPECT_EQ(labelText(page, "recentContextHint"),
              "Recent work context is only added when you click the button, "
              "and you can edit it before sending.");
    EXPECT_EQ(labelText(page, "installHint"),
              "Install or repair the local CLI from Health before adding recent context.");
    EXPECT_TRUE(isShown(page, "installHint"));
    EXPECT_EQ(textColor(page, "installHint"), withOpacity(OrvalenTheme::ink(), 0.6));
    grabForReview(page, "support-page-bug-report", {720, 1300});

    fixture.setQueryToolReachable(true);  // the page follows the view model
    EXPECT_TRUE(find<ProgressButton>(page, "recentContextButton")->isEnabled());
    EXPECT_FALSE(isShown(page, "installHint"));

    QTest::mouseClick(find<QPushButton>(page, "segment0"), Qt::LeftButton);
    EXPECT_FALSE(isShown(page, "recentContextButton"));
    EXPECT_FALSE(isShown(page, "recentContextHint"));
    EXPECT_EQ(find<QLineEdit>(page, "summaryField")->text().toStdString(), draft.summary)
        << "Feedback keeps the text";
    find<QLineEdit>(page, "summaryField")->clear();
    QTest::keyClicks(find<QLineEdit>(page, "summaryField"), "Mine");
    QTest::mouseClick(find<QPushButton>(page, "segment1"), Qt::LeftButton);
    EXPECT_EQ(find<QLineEdit>(page, "summaryField")->text(), "Mine") << "a form with text is not overwritten";
}

TEST(SupportView, ASendThatSucceedsClearsTheFormAndSaysSo) {
    SupportFixture fixture;
    SupportView page(*fixture.model.model, fixture.pageServices());
    QTest::mouseClick(find<QPushButton>(page, "segment2"), Qt::LeftButton);
    fillForm(page, "  Licence question ", "Can I use it at work?");
    find<QCheckBox>(page, "allowFollowUp")->click();
    QTest::keyClicks(find<QLineEdit>(page, "emailField"), "ana@example.com");
    find<QCheckBox>(page, "includeDiagnostics")->click();
    EXPECT_FALSE(isShown(page, "diagnosticsSummary")) << "no box without diagnostics";

    QTest::mouseClick(sendButton(page), Qt::LeftButton);
    EXPECT_EQ(sendButton(page)->title(), "Sending…");
    EXPECT_TRUE(sendButton(page)->isBusy());
    EXPECT_FALSE(sendButton(page)->isEnabled());
    ASSERT_TRUE(statusShown(page));

    EXPECT_EQ(labelText(page, "feedbackLine"), "Private support submission sent.");
    EXPECT_EQ(textColor(page, "feedbackLine"), OrvalenTheme::olive());
    EXPECT_EQ(find<QLineEdit>(page, "summaryField")->text(), "");
    EXPECT_EQ(find<QPlainTextEdit>(page, "messageEditor")->toPlainText(), "");
    EXPECT_FALSE(find<QCheckBox>(page, "allowFollowUp")->isChecked());
    EXPECT_FALSE(isShown(page, "emailGroup"));
    EXPECT_EQ(find<QLineEdit>(page, "emailField")->text(), "");
    EXPECT_TRUE(find<QCheckBox>(page, "includeDiagnostics")->isChecked());
    EXPECT_TRUE(find<QPushButton>(page, "segment2")->property("selected").toBool()) << "the kind stays";
    EXPECT_EQ(sendButton(page)->title(), "Send");
    EXPECT_FALSE(sendButton(page)->isBusy());
    grabForReview(page, "support-page-sent", {720, 1200});

    const std::vector<orvalen::testing::HttpRequest> requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path(), kRecordsPath);
    const auto sent = SupportSubmission::decode(requests[0].body);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->summary, "Licence question");
    EXPECT_EQ(sent->source_surface, "support.request");
    EXPECT_EQ(sent->contact_email, "ana@example.com");
    EXPECT_TRUE(sent->allow_follow_up);
    EXPECT_FALSE(sent->includes_diagnostics);
    EXPECT_EQ(sent->diagnostic_summary, std::nullopt);
    EXPECT_TRUE(sent->app_version.has_value() && sent->os_version.has_value())
        << "they go with every message";
}

TEST(SupportView, ASendThatFailsKeepsTheFormAndSaysWhy) {
    SupportFixture fixture;
    fixture.server.setReply(kRecordsPath, HttpReply::json(400, R"({"message":"summary: too long"})"));
    SupportView page(*fixture.model.model, fixture.pageServices());
    fillForm(page, "Crash", "It crashed.");
    QTest::mouseClick(sendButton(page), Qt::LeftButton);
    ASSERT_TRUE(statusShown(page));

    EXPECT_EQ(labelText(page, "feedbackLine"),
              "The support request was rejected. Please review the form and try "
              "again. Server message: summary: too long");
    EXPECT_EQ(textColor(page, "feedbackLine"), OrvalenTheme::terracotta());
    EXPECT_EQ(find<QLineEdit>(page, "summaryField")->text(), "Crash");
    EXPECT_EQ(find<QPlainTextEdit>(page, "messageEditor")->toPlainText(), "It crashed.");
    EXPECT_TRUE(sendButton(page)->isEnabled()) << "sending is possible again";
    grabForReview(page, "support-page-failed", {720, 1200});

    fixture.server.setReply(kRecordsPath, HttpReply::json(201, "{}"));
    QTest::mouseClick(sendButton(page), Qt::LeftButton);
    EXPECT_FALSE(isShown(page, "feedbackLine")) << "a new send clears the status";
    ASSERT_TRUE(statusShown(page));
    EXPECT_EQ(labelText(page, "feedbackLine"), "Private support submission sent.");
    EXPECT_EQ(fixture.server.requests().size(), 2U);
}

TEST(SupportView, AReplyThatArrivesAfterThePageClosedIsDropped) {
    SupportFixture fixture;
    HeldReplies held(fixture.services);
    ConsolePageServices pages;
    pages.environment = &fixture.environment;
    pages.support = &held;
    pages.mainActor = &fixture.mainActor;
    pages.background = fixture.background.executor();
    ConsoleWindowController controller(*fixture.model.model, {applicationVersionText("1.4.0", "123"), 0ms},
                                       pages);
    controller.open();
    fixture.model.model->setNavigation(Navigation::support);
    testing::settle();
    auto* root = controller.window()->findChild<ConsoleRootView*>();
    QPointer<QWidget> page = root->currentPage();
    ASSERT_NE(qobject_cast<SupportView*>(page.data()), nullptr) << "not the placeholder";

    fillForm(*page, "Crash", "It crashed.");
    QTest::mouseClick(sendButton(*page), Qt::LeftButton);
    ASSERT_TRUE(fixture.server.waitForRequests(1, 20s));
    fixture.model.model->setNavigation(Navigation::health);  // the user leaves while the reply is on its way
    testing::settle();
    EXPECT_TRUE(page.isNull()) << "the page was closed";

    held.release();
    ASSERT_TRUE(eventually([&] { return held.returned.load() == 1; }, 20s));
    testing::settle();  // the outcome reaches the main thread and finds no page

    fixture.model.model->setNavigation(Navigation::support);
    testing::settle();
    QWidget* fresh = root->currentPage();
    ASSERT_NE(qobject_cast<SupportView*>(fresh), nullptr);
    EXPECT_FALSE(isShown(*fresh, "feedbackLine")) << "a new page starts over";
    EXPECT_EQ(find<QLineEdit>(*fresh, "summaryField")->text(), "");
    EXPECT_EQ(fixture.server.requests().size(), 1U) << "sent once, not cancelled";
}

TEST(SupportView, RecentContextComesFromTheQueryToolAndReplacesItselfTheSecondTime) {
    SupportFixture fixture;
    fixture.installQueryTool();
    SupportView page(*fixture.model.model, fixture.pageServices());
    QTest::mouseClick(find<QPushButton>(page, "segment1"), Qt::LeftButton);
    auto* button = find<ProgressButton>(page, "recentContextButton");
    const std::string begin(support::SupportBugDraftBuilder::kBeginMarker);

    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(button->title(), "Adding recent context…");
        EXPECT_TRUE(button->isBusy());
        EXPECT_FALSE(button->isEnabled());
        EXPECT_FALSE(sendButton(page)->isEnabled());
        EXPECT_TRUE(find<SegmentedPickerRow>(page, "kindPicker")->isPickerDisabled());
        ASSERT_TRUE(statusShown(page));
        EXPECT_EQ(labelText(page, "feedbackLine"),
                  "Recent Orvalen context added to the draft. You can edit it before sending.");
        EXPECT_EQ(textColor(page, "feedbackLine"), OrvalenTheme::olive());
        EXPECT_EQ(button->title(), "Add recent context");
        EXPECT_FALSE(find<SegmentedPickerRow>(page, "kindPicker")->isPickerDisabled());
        const std::string message = find<QPlainTextEdit>(page, "messageEditor")->toPlainText().toStdString();
        EXPECT_NE(message.find("Editing the parser"), std::string::npos) << message;
        EXPECT_EQ(message.find(begin), message.rfind(begin)) << "exactly one block";
    }
}

TEST(SupportView, CopiesTheDiagnosticsAndOpensThePublicIssuePage) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        QString opened;  // empty: nothing opened, the address is invalid
    };
    const Case cases[] = {
        {"built in", std::nullopt, "https://github.com/orvalen/orvalen/issues/new"},
        {"set", "https://issues.example/new?from=support", "https://issues.example/new?from=support"},
        {"set empty", "", ""},
        {"not an address", "issues please", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupportFixture fixture(c.setting);
        BrowserRecorder browser;
        int callbacks = 0;
        fixture.model.model->onOpenPublicIssue = [&callbacks] { ++callbacks; };
        SupportView page(*fixture.model.model, fixture.pageServices());

        QTest::mouseClick(find<QPushButton>(page, "openPublicIssueButton"), Qt::LeftButton);
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(browser.opened.empty());
            EXPECT_EQ(callbacks, 0);
            EXPECT_EQ(labelText(page, "feedbackLine"), "Public issues URL is invalid.");
            EXPECT_EQ(textColor(page, "feedbackLine"), OrvalenTheme::terracotta());
        } else {
            EXPECT_EQ(browser.opened, std::vector<QString>{c.opened});
            EXPECT_EQ(callbacks, 1);
            EXPECT_FALSE(isShown(page, "feedbackLine"));
        }
    }

    SupportFixture fixture;
    SupportView page(*fixture.model.model, fixture.pageServices());
    find<QCheckBox>(page, "includeDiagnostics")->click();  // the copy does not depend on it
    QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
    QTest::mouseClick(find<QPushButton>(page, "copyDiagnosticsButton"), Qt::LeftButton);
    ASSERT_TRUE(statusShown(page)) << "not yet collected: collected for the copy";
    EXPECT_EQ(labelText(page, "feedbackLine"), "Diagnostic summary copied to the clipboard.");
    EXPECT_EQ(textColor(page, "feedbackLine"), OrvalenTheme::olive());
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("App version: ")) << copied.toStdString();
    EXPECT_EQ(copied.toStdString(), fixture.services.collectDiagnostics(std::nullopt).supportSafeSummary);
}

TEST(SupportView, TheAcknowledgementsOpenInASheetThatClosesAgain) {
    SupportFixture fixture;
    SupportView page(*fixture.model.model, fixture.pageServices());
    page.show();
    QTest::mouseClick(find<QPushButton>(page, "openAcknowledgementsButton"), Qt::LeftButton);
    QPointer<QDialog> sheet = page.findChild<QDialog*>("acknowledgementsSheet");
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(page.presenter().showingAcknowledgements());
    EXPECT_GE(sheet->minimumWidth(), 640);
    EXPECT_GE(sheet->minimumHeight(), 480);
    EXPECT_NE(sheet->findChild<AcknowledgementsView*>(), nullptr);
    grabForReview(*sheet, "support-acknowledgements-sheet", {640, 480});

    QTest::mouseClick(find<QPushButton>(*sheet, "doneButton"), Qt::LeftButton);
    testing::settle();
    EXPECT_TRUE(sheet.isNull()) << "closed and gone";
    EXPECT_FALSE(page.presenter().showingAcknowledgements());

    QTest::mouseClick(find<QPushButton>(page, "openAcknowledgementsButton"), Qt::LeftButton);
    sheet = page.findChild<QDialog*>("acknowledgementsSheet");
    ASSERT_FALSE(sheet.isNull()) << "opens again";
    QTest::keyClick(sheet, Qt::Key_Escape);
    testing::settle();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_FALSE(page.presenter().showingAcknowledgements());
}

}  // namespace
}  // namespace orvalen::console

#include "SupportViewTests.moc"

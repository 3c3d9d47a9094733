// OnboardingShellViewTests.cpp: the first-run shell drawn offscreen over a real view model driven
// through its own operations: the content, pill and footer of each stage and their change while
// shown, the permission step, the warm-up with its readiness detail, the completion card, what the
// buttons hand to the recorder and keep across a relaunch, and the shell's sizes; checked by
// objectName, texts and sampled pixels. Grabs are kept under <build>/test-images/console.
#include <ConsoleWidgets/BrandStripe.h>
#include <ConsoleWidgets/ColorDot.h>
#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleViews/TrayPreviewStrip.h>
#include <ConsoleViews/OnboardingQuestionView.h>
#include <ConsoleViews/OnboardingShellView.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/StatusPill.h>

#include <ConsolePages/Tests/ConsoleFakes.h>
#include "WidgetTesting.h"

#include <Status/Tests/RecordingFacts.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvalen::console {
namespace {

using testing::colorNear;
using testing::grabForReview;
using testing::isShown;
using testing::labelText;
using testing::ModelFixture;
using testing::pushButton;
using testing::settle;

struct ShellFixture {
    ModelFixture model;
    explicit ShellFixture(std::optional<std::string> storedOutcome = std::nullopt)
        : model(std::move(storedOutcome)) {
        testing::widgetApplication();
    }
    ConsoleViewModel& viewModel() { return *model.model; }
};

std::string contentName(const OnboardingShellView& shell) {
    return shell.content() != nullptr ? shell.content()->objectName().toStdString() : "<none>";
}

const StatusPill& pill(const OnboardingShellView& shell) {
    const QList<StatusPill*> pills = shell.findChildren<StatusPill*>(QStringLiteral("statusPill"));
    EXPECT_EQ(pills.size(), 1) << "one pill at a time";
    if (pills.isEmpty()) {
        throw std::runtime_error("no status pill");
    }
    return *pills.front();
}

// The titles of the readiness rows under `parent`, in order, joined by " | ".
std::string readinessTitles(const QWidget& parent) {
    std::string titles;
    for (const QLabel* title : parent.findChildren<QLabel*>(QStringLiteral("readinessTitle"))) {
        titles += (titles.empty() ? "" : " | ") + title->text().toStdString();
    }
    return titles;
}

std::vector<QColor> readinessDotColors(const QWidget& parent) {
    std::vector<QColor> colors;
    for (const ColorDot* dot : parent.findChildren<ColorDot*>(QStringLiteral("readinessDot"))) {
        colors.push_back(dot->color());
    }
    return colors;
}

QPoint centreOf(const QWidget& widget, const QWidget& in) {
    return widget.mapTo(&in, QPoint(widget.width() / 2, widget.height() / 2));
}

// The middle of the status pill's dot.
QPoint pillDot(const OnboardingShellView& shell) {
    const StatusPill& statusPill = pill(shell);
    return statusPill.mapTo(&shell, QPoint(10 + 3, statusPill.height() / 2));
}

TEST(OnboardingShellView, EachStageShowsItsContentPillAndFooter) {
    struct Case {
        const char* name;
        std::optional<std::string> storedOutcome;
        std::function<void(ConsoleViewModel&)> drive;
        std::string content;
        std::string pill;
        StatusTone tone;
        std::string footer;
    };
    const Case cases[] = {
        {"setup required", std::nullopt,
         [](ConsoleViewModel& m) { m.setOnboardingSetupRequired(SetupRequiredReason::accessMissing); },
         "setupRequiredContent", "Setup required", StatusTone::critical,
         "Recording starts by itself as soon as screen capture access is allowed."},
        {"warming up (first run)", std::nullopt, [](ConsoleViewModel& m) { testing::showRecorderState(m); },
         "warmingUpContent", "Warming up", StatusTone::warning,
         "You can keep working and come back from the tray."},
        {"ready", std::nullopt, [](ConsoleViewModel& m) { m.setOnboardingReady(std::nullopt); },
         "OnboardingQuestionView", "Ready", StatusTone::good, "Ready is sticky for this first-run session."},
        {"first answer", std::nullopt,
         [](ConsoleViewModel& m) { m.finishFirstQuestion("You were fixing the parser.", {}, ""); },
         "OnboardingQuestionView", "First answer", StatusTone::good,
         "This answer stays here until you leave the first-run shell."},
        {"running (dismissed before)", "dismissed", [](ConsoleViewModel&) {}, "runningFallbackContent",
         "Running", StatusTone::neutral, "Trust Console is available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellFixture fixture(c.storedOutcome);
        c.drive(fixture.viewModel());
        OnboardingShellView shell(fixture.viewModel());
        EXPECT_EQ(shell.objectName(), "OnboardingShellView");
        EXPECT_EQ(contentName(shell), c.content);
        EXPECT_EQ(pill(shell).label().toStdString(), c.pill);
        EXPECT_EQ(pill(shell).tone(), c.tone);
        EXPECT_EQ(labelText(shell, "footer").toStdString(), c.footer);
        for (const char* other : {"setupRequiredContent", "warmingUpContent", "OnboardingQuestionView",
                                  "runningFallbackContent"}) {
            EXPECT_EQ(isShown(shell, other), c.content == other) << other;
        }
        EXPECT_TRUE(isShown(shell, "wordmark"));
        EXPECT_EQ(shell.findChild<EyebrowText*>("headerEyebrow")->sourceText(), "First run");
    }
}

TEST(OnboardingShellView, ChangingTheStageWhileShownChangesAllThreeAtOnce) {
    ShellFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    OnboardingShellView shell(model);
    EXPECT_EQ(contentName(shell), "warmingUpContent");

    model.setOnboardingSetupRequired(SetupRequiredReason::accessMissing);
    settle();
    EXPECT_EQ(contentName(shell), "setupRequiredContent");
    EXPECT_EQ(pill(shell).label(), "Setup required");
    EXPECT_EQ(labelText(shell, "footer"),
              "Recording starts by itself as soon as screen capture access is allowed.");

    model.setOnboardingWarmingUp("Starting capture and analysis\u2026");
    settle();
    EXPECT_EQ(contentName(shell), "warmingUpContent");
    EXPECT_EQ(pill(shell).tone(), StatusTone::warning);
    EXPECT_EQ(labelText(shell, "footer"), "You can keep working and come back from the tray.");

    model.setOnboardingReady(std::nullopt);
    settle();
    ASSERT_EQ(contentName(shell), "OnboardingQuestionView");
    const QPointer<QWidget> questionView = shell.content();
    EXPECT_EQ(pill(shell).label(), "Ready");

    // The question runs and is answered: the same first-question view stays, with its own state.
    model.onAskFirstQuestion = [&model] { model.startFirstQuestion(); };
    model.askFirstQuestion();
    settle();
    model.finishFirstQuestion("You were fixing the parser.", {}, "since 14:02");
    settle();
    EXPECT_EQ(shell.content(), questionView.data()) << "kept while the stage stays ready or firstAnswer";
    EXPECT_EQ(pill(shell).label(), "First answer");
    EXPECT_EQ(pill(shell).tone(), StatusTone::good);
    EXPECT_EQ(labelText(shell, "footer"), "This answer stays here until you leave the first-run shell.");
    const QImage image = grabForReview(shell, "onboarding-shell-first-answer", {880, 720});
    EXPECT_TRUE(colorNear(image, pillDot(shell), OrvalenTheme::olive(), 12));
    const QWidget* answer = shell.findChild<QWidget*>("answerContent");
    ASSERT_NE(answer, nullptr);
    EXPECT_LE(answer->width(), 640) << "the question view keeps to the content column";
    EXPECT_EQ(answer->mapTo(&shell, QPoint(0, 0)).x(), 56);

    model.goToTrustConsoleAfterFirstAnswer();
    settle();
    EXPECT_EQ(contentName(shell), "runningFallbackContent");
    EXPECT_TRUE(questionView.isNull()) << "the old content is deleted";
    EXPECT_EQ(pill(shell).label(), "Running");
}

TEST(OnboardingShellView, OnWaylandThePermissionStepPointsAtTheDesktopsDialog) {
    ShellFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    model.setCaptureBackend(capture::CaptureBackend::wayland);
    model.setOnboardingSetupRequired(SetupRequiredReason::accessStillMissing);
    OnboardingShellView shell(model);
    grabForReview(shell, "onboarding-permission-wayland", {880, 560});
    const auto* card = shell.content()->findChild<EditorialCard*>("permissionCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(pushButton(*card, "openSettingsButton").text(), "Ask Again");
    // "Check again" found access still missing: the first row says so.
    EXPECT_EQ(readinessTitles(*card),
              "Checked again just now: screen capture access is still missing | Ask again if "
              "you cancelled it | Recording starts by itself once access is allowed");
    // The button asks again through the recorder, as "Open Settings" opens the settings on X11.
    int asked = 0;
    model.onOpenSystemSettings = [&] { ++asked; };
    pushButton(*card, "openSettingsButton").click();
    EXPECT_EQ(asked, 1);
}

// Without a tray host, a cancelled first dialog left the person only Ask Again and Check Again: no way
// to pause, to quit or into the console. The step carries the recorder's controls where no tray does,
// and the way into the console always.
TEST(OnboardingShellView, ThePermissionStepOffersPauseQuitAndTheConsoleWhereNoTrayDoes) {
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "with a tray host" : "without a tray host");
        ShellFixture fixture;
        ConsoleViewModel& model = fixture.viewModel();
        std::vector<std::string> calls;
        const auto answer = [&model](bool userPaused) {
            model.setRecorderState(
                status::testing::recordingStateWith([userPaused](status::RecorderFacts& facts) {
                    facts.access = status::RecorderFacts::Access::cancelled;
                    facts.captures = 0;
                    if (userPaused) {
                        facts.pauseReasons.insert(capture::PauseReason::user);
                    }
                }));
        };
        model.onPauseResume = [&](bool pause) {
            calls.push_back(pause ? "pause" : "resume");
            answer(pause);
        };
        model.onQuit = [&calls] { calls.push_back("quit"); };
        model.onOpenTrustConsole = [&calls] { calls.push_back("console"); };
        model.setCaptureBackend(capture::CaptureBackend::wayland);
        model.setTrayAvailable(tray);
        model.setOnboardingSetupRequired(SetupRequiredReason::accessMissing);
        answer(false);
        OnboardingShellView shell(model);
        settle();
        grabForReview(shell,
                      tray ? "onboarding-permission-cancelled-tray" : "onboarding-permission-cancelled",
                      {880, 560});
        EXPECT_EQ(contentName(shell), "setupRequiredContent");
        pushButton(*shell.content(), "openConsoleButton").click();
        EXPECT_EQ(calls, std::vector<std::string>{"console"});
        calls.clear();
        if (tray) {
            EXPECT_EQ(shell.content()->findChild<QPushButton*>("pauseResumeButton"), nullptr)
                << "the tray's menu carries them";
            EXPECT_EQ(shell.content()->findChild<QPushButton*>("quitButton"), nullptr);
            continue;
        }
        EXPECT_EQ(pushButton(*shell.content(), "pauseResumeButton").text(), "Pause Recording");
        pushButton(*shell.content(), "pauseResumeButton").click();
        settle();
        EXPECT_EQ(pushButton(*shell.content(), "pauseResumeButton").text(), "Resume Recording");
        pushButton(*shell.content(), "pauseResumeButton").click();
        settle();
        pushButton(*shell.content(), "quitButton").click();
        EXPECT_EQ(calls, (std::vector<std::string>{"pause", "resume", "quit"}));
    }
}

TEST(OnboardingShellView, ThePermissionStepAsksForScreenCaptureAccess) {
    ShellFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    testing::showRecorderState(model, testing::accessMissing);
    model.setOnboardingSetupRequired(SetupRequiredReason::accessStillMissing);
    OnboardingShellView shell(model);
    const QWidget& content = *shell.content();
    EXPECT_EQ(content.findChild<EyebrowText*>("eyebrow")->sourceText(), "First run");
    EXPECT_EQ(labelText(content, "headline"), "Allow screen capture to build local work memory.");
    EXPECT_EQ(
        labelText(content, "lede"),
        "Screen capture lets Orvalen create private evidence your agents can query. Nothing is captured "
        "before access is allowed.");
    const auto* card = content.findChild<EditorialCard*>("permissionCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->tone(), StatusTone::critical);
    EXPECT_EQ(card->padding(), 18);
    EXPECT_EQ(card->findChild<EyebrowText*>()->sourceText(), "Required permission");
    EXPECT_EQ(labelText(*card, "permissionTitle"), "Screen capture access is missing.");
    EXPECT_EQ(pushButton(*card, "openSettingsButton").text(), "Open Settings");
    EXPECT_EQ(pushButton(*card, "checkAgainButton").text(), "Check again");
    // Three rows; after "Check again" found access still missing, the first says so.
    EXPECT_EQ(readinessTitles(*card),
              "Checked again just now: screen capture access is still missing | Relaunch if "
              "Linux requires it | Recording starts by itself once access is allowed");
    EXPECT_EQ(readinessDotColors(*card),
              (std::vector<QColor>{OrvalenTheme::terracotta(), OrvalenTheme::inkMuted(),
                                   OrvalenTheme::inkMuted()}));
    EXPECT_EQ(labelText(content, "now"), "Tray: action needed");
    EXPECT_EQ(labelText(content, "next"), "recording once access is allowed");
    EXPECT_EQ(content.findChild<QPushButton*>("skipButton"), nullptr) << "nor does the footer speak of one";

    // Without the recorder's callbacks the buttons do nothing.
    pushButton(*card, "openSettingsButton").click();
    pushButton(*card, "checkAgainButton").click();
    settle();
    EXPECT_EQ(model.onboardingStage(), OnboardingStage::setupRequired);

    int settingsOpened = 0;
    int rechecks = 0;
    model.onOpenSystemSettings = [&] { ++settingsOpened; };
    model.onCheckPermissionAndContinue = [&] {
        ++rechecks;
        testing::showRecorderState(model);  // as the recorder's recheck: access found, capture runs
        model.setOnboardingWarmingUp("Starting capture and analysis\u2026");
    };
    pushButton(*card, "openSettingsButton").click();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(rechecks, 0);

    const QImage image = grabForReview(shell, "onboarding-shell-setup-required", {880, 720});
    EXPECT_TRUE(colorNear(image, {20, 300}, OrvalenTheme::cream()));
    EXPECT_TRUE(colorNear(image, {2, 1}, BrandStripe::navy())) << "the brand stripe across the top";
    const StatusPill& statusPill = pill(shell);
    const QPoint pillCorner = statusPill.mapTo(&shell, QPoint(0, 0));
    EXPECT_EQ(pillCorner.y(), 4 + 28);
    EXPECT_EQ(pillCorner.x() + statusPill.width(), shell.width() - 34);
    EXPECT_TRUE(
        colorNear(image, statusPill.mapTo(&shell, QPoint(5, statusPill.height() / 2)),
                  testing::blended(withOpacity(OrvalenTheme::terracotta(), 0.08), OrvalenTheme::cream())));
    EXPECT_TRUE(
        colorNear(image, card->mapTo(&shell, QPoint(card->width() / 2, 4)), OrvalenTheme::parchment()));
    const auto dots = card->findChildren<ColorDot*>("readinessDot");
    EXPECT_TRUE(colorNear(image, centreOf(*dots[0], shell), OrvalenTheme::terracotta(), 12));
    EXPECT_TRUE(colorNear(image, centreOf(*dots[1], shell), OrvalenTheme::inkMuted(), 12));
    const QPushButton& openSettings = pushButton(*card, "openSettingsButton");
    EXPECT_TRUE(colorNear(image, openSettings.mapTo(&shell, QPoint(4, openSettings.height() / 2)),
                          OrvalenTheme::terracotta()));
    const QPushButton& checkAgain = pushButton(*card, "checkAgainButton");
    EXPECT_TRUE(
        colorNear(image, checkAgain.mapTo(&shell, QPoint(4, checkAgain.height() / 2)),
                  testing::blended(withOpacity(OrvalenTheme::olive(), 0.1), OrvalenTheme::parchment()), 6));
    const auto* strip = content.findChild<TrayPreviewStrip*>();
    EXPECT_TRUE(colorNear(image, strip->mapTo(&shell, QPoint(strip->width() - 6, strip->height() / 2)),
                          OrvalenTheme::parchment()));

    pushButton(*card, "checkAgainButton").click();  // access granted: capture starts
    settle();
    EXPECT_EQ(rechecks, 1);
    EXPECT_EQ(contentName(shell), "warmingUpContent");
    EXPECT_EQ(readinessTitles(*shell.content()),
              "Screen capture running | Analysis available | Starting capture and analysis\u2026");
}

TEST(OnboardingShellView, TheWarmUpFollowsTheReadinessDetailAndOffersTwoWaysOut) {
    ShellFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    testing::showRecorderState(model);  // recording, analysis ready
    OnboardingShellView shell(model);
    EXPECT_EQ(shell.content()->findChild<EyebrowText*>("eyebrow")->sourceText(), "First value");
    EXPECT_EQ(labelText(*shell.content(), "headline"), "Orvalen is building local work memory.");
    EXPECT_EQ(
        labelText(*shell.content(), "lede"),
        "Keep working normally. When there is enough analyzed local evidence, Orvalen will answer one useful "
        "question your agent could use.");
    const auto* card = shell.content()->findChild<EditorialCard*>("readinessCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->tone(), StatusTone::warning);
    EXPECT_EQ(
        readinessTitles(*card),
        "Screen capture running | Analysis available | Waiting for a stronger recent observation window");
    EXPECT_EQ(readinessDotColors(*card),
              (std::vector<QColor>{OrvalenTheme::olive(), OrvalenTheme::olive(), OrvalenTheme::gold()}));
    EXPECT_EQ(labelText(*shell.content(), "now"), "Tray: recording normally");
    EXPECT_EQ(labelText(*shell.content(), "next"), "ready to ask later");
    EXPECT_EQ(pushButton(*shell.content(), "skipButton").text(), "Skip first-run page");
    EXPECT_EQ(pushButton(*shell.content(), "openConsoleButton").text(), "Open Trust Console");

    const std::string longDetail =
        "Analysis is still warming up because the recorder has only seen a few quiet minutes of work so far, "
        "and it needs a longer stretch of analyzed screens before it can answer anything useful about them.";
    model.setOnboardingWarmingUp(longDetail);
    settle();
    const QImage image = grabForReview(shell, "onboarding-shell-warming-up", {880, 720});
    const QWidget& content = *shell.content();
    EXPECT_EQ(readinessTitles(content), "Screen capture running | Analysis available | " + longDetail);
    const QLabel* detail = content.findChildren<QLabel*>("readinessTitle").back();
    EXPECT_GE(detail->height(), 2 * QFontMetrics(detail->font()).lineSpacing()) << "a long detail wraps";
    const auto dots = content.findChildren<ColorDot*>("readinessDot");
    EXPECT_TRUE(colorNear(image, centreOf(*dots[0], shell), OrvalenTheme::olive(), 12));
    EXPECT_TRUE(colorNear(image, centreOf(*dots[2], shell), OrvalenTheme::gold(), 12));
    EXPECT_TRUE(colorNear(image, pillDot(shell), OrvalenTheme::gold(), 12));

    // "Open Trust Console" stores no outcome: the shell is due again at the next warm-up.
    int consoleOpened = 0;
    int dismissed = 0;
    model.onOpenTrustConsole = [&] { ++consoleOpened; };
    model.onDismissOnboarding = [&] { ++dismissed; };
    pushButton(content, "openConsoleButton").click();
    EXPECT_EQ(consoleOpened, 1);
    EXPECT_EQ(model.onboardingOutcome(), OnboardingOutcome::notCompleted);
    EXPECT_EQ(fixture.model.defaults.values.count(kOnboardingOutcomeKey), 0u);

    // "Skip first-run page" stores the dismissal, so a relaunch shows no shell.
    pushButton(content, "skipButton").click();
    settle();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(model.onboardingStage(), OnboardingStage::running);
    EXPECT_EQ(fixture.model.defaults.values.at(kOnboardingOutcomeKey), "dismissed");
    EXPECT_FALSE(fixture.model.relaunch().shouldShowOnboardingShell());
}

TEST(OnboardingShellView, WithoutAnalysisOrATrayTheWarmUpSaysWhatIsTrue) {
    ShellFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    testing::showRecorderState(model);
    OnboardingShellView shell(model);
    ASSERT_EQ(labelText(*shell.content(), "now"), "Tray: recording normally");

    // The recorder finds that analysis cannot run, on a desktop without a tray host: the shell changes
    // while it is shown.
    const std::string reason =
        "The runtime files could not be downloaded: Download failed: Could not resolve host: assets.example";
    model.setTrayAvailable(false);
    testing::showRecorderState(model, testing::runtimeFilesMissing(reason));
    model.setOnboardingWarmingUp("Analysis waits for its runtime files, which could not be downloaded.");
    settle();
    for (const QSize size : {QSize(880, 560), QSize(1400, 900)}) {
        grabForReview(shell, "onboarding-shell-capture-only-" + std::to_string(size.width()), size);
    }
    const QWidget& content = *shell.content();
    EXPECT_EQ(pill(shell).label(), "Analysis unavailable");
    EXPECT_EQ(content.findChild<EyebrowText*>("eyebrow")->sourceText(), "Capture only");
    EXPECT_EQ(labelText(content, "headline"), "Orvalen is recording, without analysis for now.");
    const auto* card = content.findChild<EditorialCard*>("readinessCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(readinessTitles(*card), "Screen capture running | " + reason)
        << "the reason once, nothing warms up";
    EXPECT_EQ(content.findChild<QLabel*>("now"), nullptr) << "no tray to preview";
    EXPECT_EQ(labelText(shell, "footer"),
              "You can close this window: Orvalen keeps recording. Start Orvalen again from your desktop's "
              "launcher to "
              "bring it back.");
    EXPECT_EQ(pushButton(content, "openConsoleButton").text(), "Open Trust Console");

    // The person pauses from this window: nothing on it promises recording any more.
    model.setRecorderState(status::testing::recordingStateWith([](status::RecorderFacts& facts) {
        facts.runtime = status::RecorderFacts::Runtime::failed;
        facts.runtimeFilesMissing = "The runtime files could not be downloaded";
        facts.analysisStarted = facts.bridgeReady = false;
        facts.pauseReasons.insert(capture::PauseReason::user);
    }));
    settle();
    OnboardingShellView reopened(model);
    grabForReview(reopened, "onboarding-shell-capture-only-paused", {880, 560});
    const QWidget& paused = *shell.content();
    EXPECT_EQ(labelText(paused, "headline"), "Orvalen records nothing now, and has no analysis yet.");
    EXPECT_EQ(
        labelText(paused, "lede"),
        "Analysis needs runtime files that are not in place, so there is no first question to answer yet. "
        "Nothing is recorded now. Once recording resumes, it goes on without analysis until too many frames "
        "wait (the high-water mark, 500 by default); then it pauses until analysis runs. What it keeps is "
        "analysed once the files are there.");
    EXPECT_EQ(readinessTitles(*paused.findChild<EditorialCard*>("readinessCard"))
                  .rfind("Screen capture: Paused by you", 0),
              0u);
    EXPECT_EQ(labelText(shell, "footer"),
              "You can close this window: Orvalen keeps running. Start Orvalen again from your desktop's "
              "launcher to "
              "bring it back.");
    EXPECT_EQ(pushButton(paused, "pauseResumeButton").text(), "Resume Recording");
}

TEST(OnboardingShellView, WhileTheRuntimeFilesDownloadTheWarmUpShowsHowFarTheyHaveCome) {
    ShellFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    OnboardingShellView shell(model);
    testing::showRecorderState(
        model, testing::downloading("Downloading qwen3.5-vlm-0.8b...",
                                    setup::DownloadProgress{"qwen3.5-vlm-0.8b", 412'000'000, 1'700'000'000,
                                                            5'000'000.0, std::chrono::seconds(258)}));
    settle();
    grabForReview(shell, "onboarding-shell-downloading", {880, 560});
    const auto* card = shell.content()->findChild<EditorialCard*>("readinessCard");
    ASSERT_NE(card, nullptr);
    const std::string rows = readinessTitles(*card);
    EXPECT_EQ(rows.find("Analysis available"), std::string::npos)
        << "not while its files are on the way: " << rows;
    EXPECT_NE(rows.find("Downloading qwen3.5-vlm-0.8b: " + model.runtimeDownloadText()), std::string::npos)
        << rows;

    // The next report moves the row on; the end of the download takes it away.
    testing::showRecorderState(
        model, testing::downloading("Downloading qwen3.5-vlm-0.8b...",
                                    setup::DownloadProgress{"qwen3.5-vlm-0.8b", 1'700'000'000, 1'700'000'000,
                                                            std::nullopt, std::nullopt}));
    settle();
    EXPECT_NE(readinessTitles(*shell.content()->findChild<EditorialCard*>("readinessCard"))
                  .find("1.7 GB of 1.7 GB (100%)"),
              std::string::npos);
    testing::showRecorderState(model);  // the files are in place: analysis runs
    settle();
    EXPECT_EQ(
        readinessTitles(*shell.content()->findChild<EditorialCard*>("readinessCard")),
        "Screen capture running | Analysis available | Waiting for a stronger recent observation window");
}

TEST(OnboardingShellView, TheCompletionCardLeadsToTheConsole) {
    ShellFixture fixture("activated");
    ConsoleViewModel& model = fixture.viewModel();
    OnboardingShellView shell(model);
    const auto* card = qobject_cast<EditorialCard*>(shell.content());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->tone(), StatusTone::neutral);
    EXPECT_EQ(card->padding(), 16);
    EXPECT_EQ(labelText(*card, "completeTitle"), "Onboarding is complete.");
    pushButton(*card, "goToConsoleButton").click();  // no callback: nothing happens
    int consoleOpened = 0;
    model.onOpenTrustConsole = [&] { ++consoleOpened; };
    pushButton(*card, "goToConsoleButton").click();
    EXPECT_EQ(consoleOpened, 1);
}

TEST(OnboardingShellView, KeepsItsMinimumSizeAndItsColumnWidths) {
    ShellFixture fixture;
    OnboardingShellView shell(fixture.viewModel());
    EXPECT_EQ(shell.minimumSize(), QSize(760, 520));
    // The widest column each window allows (a scroll bar may take up to 20 more).
    const std::pair<int, int> cases[] = {{1400, 760}, {880, 760}, {760, 760 - 2 * 56}};
    for (const auto& [width, column] : cases) {
        SCOPED_TRACE(width);
        grabForReview(shell, "onboarding-shell-" + std::to_string(width), {width, 700});
        const QWidget* page = shell.findChild<QWidget*>("pageColumn");
        const QWidget* content = shell.findChild<QWidget*>("contentColumn");
        EXPECT_EQ(page->mapTo(&shell, QPoint(0, 0)), QPoint(56, 4 + 42))
            << "padded 56 by 42, at the leading edge";
        EXPECT_LE(page->width(), column);
        EXPECT_GE(page->width(), column - 20);
        EXPECT_EQ(content->width(), std::min(640, page->width()));
        EXPECT_EQ(content->x(), 0) << "leading-aligned in the column";
    }
}

}  // namespace
}  // namespace orvalen::console

// HealthViewTests.cpp: the Health page drawn offscreen over a real view model driven through its
// own operations: which sections and cards show, their texts and tones (sampled pixels against
// the palette), the resource detail, the command-line card's repair cycle and the copy to the
// clipboard.
#include <ConsoleWidgets/ActionCard.h>
#include <ConsoleViews/HealthView.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/StatusCard.h>
#include <ConsoleWidgets/StatusPill.h>

#include <ConsolePages/Tests/ConsoleFakes.h>
#include <Status/Tests/RecordingFacts.h>
#include "WidgetTesting.h"

#include <Status/Tests/RecordingFacts.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace orvalen::console {
namespace {

using testing::colorNear;
using testing::grabForReview;
using testing::isShown;
using testing::labelText;
using testing::ModelFixture;
using testing::settle;

// Screen capture allowed: the page's refresh on creation finds access granted.
struct HealthFixture {
    ModelFixture model;
    HealthFixture() {
        testing::widgetApplication();
        model.answers.screenCaptureAllowed = true;
    }
};

// The names of the cards in the action-needed section, in order.
std::string actionCards(const QWidget& page) {
    const QWidget* section = page.findChild<QWidget*>("actionNeededSection");
    if (section == nullptr) {
        return "";
    }
    std::string names;
    for (const QObject* child : section->children()) {
        if (qobject_cast<const EditorialCard*>(child) != nullptr) {
            names += (names.empty() ? "" : " ") + child->objectName().toStdString();
        }
    }
    return names;
}

TEST(HealthView, SectionsAndActionCardsFollowTheViewModel) {
    struct Case {
        const char* name;
        std::function<void(ModelFixture&)> drive;
        std::string pill;
        std::string cards;
    };
    const Case cases[] = {
        {"start values", [](ModelFixture&) {}, "Healthy", ""},
        {"recording normally", [](ModelFixture& f) { testing::showRecorderState(*f.model); }, "Healthy", ""},
        {"an error stops recording",
         [](ModelFixture& f) {
             testing::showRecorderState(*f.model, testing::recordingStopped("bridge died"));
         },
         "Needs attention", "recentErrorCard"},
        {"error, python and CLI",
         [](ModelFixture& f) {
             testing::showRecorderState(*f.model, [](status::RecorderFacts& facts) {
                 testing::environmentBroken(facts);
                 testing::recordingStopped("bridge died")(facts);
             });
             f.model->setCLISyncStatus(setup::CLISyncStatus::outOfSync("a", "b"));
         },
         "Needs attention", "pythonRepairCard cliOutOfSyncCard recentErrorCard"},
        {"access not allowed", [](ModelFixture& f) { f.answers.screenCaptureAllowed = false; },
         "Action needed", "permissionSettingsCard"},
        {"access the recorder waits for, allowed since: relaunch",
         [](ModelFixture& f) { testing::showRecorderState(*f.model, testing::accessMissing); },
         "Action needed", "accessCard relaunchCard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HealthFixture fixture;
        c.drive(fixture.model);
        HealthView page(*fixture.model.model);
        EXPECT_EQ(page.findChild<StatusPill*>("overallPill")->label().toStdString(), c.pill);
        EXPECT_EQ(isShown(page, "actionNeededSection"), c.pill != "Healthy");
        EXPECT_EQ(actionCards(page), c.cards);
        EXPECT_TRUE(isShown(page, "currentStatusSection"));
        EXPECT_TRUE(isShown(page, "liveTelemetrySection"));
        EXPECT_TRUE(isShown(page, "pipelineActivitySection"));
    }
}

TEST(HealthView, OnWaylandThePermissionCardPointsAtTheDesktopsDialog) {
    HealthFixture fixture;
    ConsoleViewModel& model = *fixture.model.model;
    model.setCaptureBackend(capture::CaptureBackend::wayland);
    fixture.model.answers.screenCaptureAllowed = false;  // the console's own check, before the recorder says
    HealthView page(model);
    settle();
    grabForReview(page, "health-permission-wayland", {880, 900});
    const auto* card = page.findChild<StatusCard*>("permissionSettingsCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(labelText(*card, "value"), "Your desktop's dialog required");
    EXPECT_EQ(
        labelText(*card, "detail"),
        "Orvalen cannot capture your screen until you allow screen sharing in the dialog your desktop shows "
        "(its screen sharing portal). Your desktop remembers the answer, so you are asked once. If you "
        "cancelled the dialog, choose Ask Again on the first-run page or relaunch Orvalen.");
}

// A monitor the screen cast leaves out: an action card says so and its button asks for the
// desktop's dialog to choose the monitors again; the Recording card stands out.
TEST(HealthView, AMonitorNotRecordedIsOfferedToChooseTheMonitorsAgain) {
    HealthFixture fixture;
    ConsoleViewModel& model = *fixture.model.model;
    model.setCaptureBackend(capture::CaptureBackend::wayland);
    int chosen = 0;
    model.onChooseMonitors = [&chosen] { ++chosen; };
    HealthView page(model);
    EXPECT_EQ(page.findChild<ActionCard*>("monitorsCard"), nullptr);
    model.setRecorderState(status::testing::recordingStateWith(
        [](status::RecorderFacts& facts) { facts.monitorsNotRecorded = {"HDMI-A-1"}; }));
    settle();
    grabForReview(page, "health-monitor-not-recorded", {880, 900});
    EXPECT_EQ(page.findChild<StatusPill*>("overallPill")->label().toStdString(), "Action needed");
    EXPECT_EQ(actionCards(page), "monitorsCard");
    auto* card = page.findChild<ActionCard*>("monitorsCard");
    ASSERT_NE(card, nullptr);
    const QList<QLabel*> texts = card->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QLabel* label) {
        return label->text() == QStringLiteral("HDMI-A-1 is not recorded");
    })) << "the card names the monitor left out";
    auto* button = card->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), "Choose Monitors\u2026");
    button->click();
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(page.findChild<StatusCard*>("recordingCard")->tone(), StatusTone::warning);
}

// A lost screen cast that does not come back by itself (the portal's back end cut off from a PipeWire
// that restarted): the Recording card says what to run, where it said Orvalen restores it by itself.
TEST(HealthView, ALostStreamThatNeedsThePersonSaysWhatToRun) {
    HealthFixture fixture;
    ConsoleViewModel& model = *fixture.model.model;
    model.setCaptureBackend(capture::CaptureBackend::wayland);
    HealthView page(model);
    model.setRecorderState(status::testing::recordingStateWith([](status::RecorderFacts& facts) {
        facts.streamLost = true;
        facts.streamRemedy = capture::ScreenRemedy{
            "The desktop portal's back end, xdg-desktop-portal-wlr, lost its connection to PipeWire when "
            "PipeWire restarted and does not connect again by itself, so no screen cast can start.",
            "systemctl --user restart xdg-desktop-portal-wlr"};
    }));
    settle();
    grabForReview(page, "health-stream-lost-restart-back-end", {880, 900});
    EXPECT_EQ(page.findChild<StatusPill*>("overallPill")->label().toStdString(), "Action needed");
    const auto* card = page.findChild<StatusCard*>("recordingCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->tone(), StatusTone::critical);
    const QList<QLabel*> texts = card->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QLabel* label) {
        return label->text().contains(
            QStringLiteral("Run systemctl --user restart xdg-desktop-portal-wlr in a terminal"));
    })) << "the card says what to run";
    EXPECT_FALSE(std::any_of(texts.begin(), texts.end(), [](const QLabel* label) {
        return label->text().contains(QStringLiteral("by itself as soon as"));
    }));
}

TEST(HealthView, DrawsTheStatusCardsInTheirTonesAndFollowsChangesLive) {
    HealthFixture fixture;
    ConsoleViewModel& model = *fixture.model.model;
    HealthView page(model);
    const auto* permissions = page.findChild<StatusCard*>("permissionsCard");
    EXPECT_EQ(labelText(*permissions, "value"), "Granted");
    EXPECT_EQ(labelText(*permissions, "detail"), "Screen capture access is available.");
    EXPECT_EQ(labelText(page, "telemetryFreshness"), "Waiting\u2026");

    // The console's own check finds access withdrawn before the recorder has said anything.
    fixture.model.answers.screenCaptureAllowed = false;
    model.refreshRecommendedSetup();
    settle();
    const auto* card = page.findChild<StatusCard*>("permissionSettingsCard");
    ASSERT_NE(card, nullptr) << "the page follows the view model without being made again";
    EXPECT_EQ(labelText(*card, "value"), "Your desktop's settings required");
    EXPECT_EQ(card->findChild<QPushButton*>(), nullptr) << "the user acts in the desktop's settings";
    EXPECT_EQ(page.findChild<StatusPill*>("overallPill")->tone(), StatusTone::warning);

    // The recorder finds it missing too: the card that checks again takes the settings card's place.
    testing::showRecorderState(model, testing::accessMissing);
    settle();
    EXPECT_EQ(page.findChild<StatusCard*>("permissionSettingsCard"), nullptr);
    ASSERT_NE(page.findChild<ActionCard*>("accessCard"), nullptr);

    const QImage image = grabForReview(page, "health-page-permission", {640, 1500});
    const auto* recording = page.findChild<StatusCard*>("recordingCard");
    EXPECT_EQ(recording->tone(), StatusTone::critical);
    const QLabel* value = recording->findChild<QLabel*>("value");
    // A pixel of the value's glyphs: the darkest in its box is the tone's foreground.
    QColor darkest = Qt::white;
    const QRect box(value->mapTo(&page, QPoint(0, 0)), value->size());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (image.pixelColor(x, y).lightness() < darkest.lightness()) {
                darkest = image.pixelColor(x, y);
            }
        }
    }
    EXPECT_NEAR(darkest.red(), OrvalenTheme::terracotta().red(), 40);
    EXPECT_NEAR(darkest.green(), OrvalenTheme::terracotta().green(), 40);
    EXPECT_TRUE(colorNear(image, {3, 3}, OrvalenTheme::cream()));
}

// Without its runtime files, the Analysis card says what recording does meanwhile as the recorder's
// state has it: it goes on until too many frames wait only while it records.
TEST(HealthView, TheAnalysisCardSaysWhatRecordingDoesWithoutAnalysisNow) {
    HealthFixture fixture;
    ConsoleViewModel& model = *fixture.model.model;
    const std::string reason =
        "The runtime files could not be downloaded: Download failed: Could not resolve host: assets.example";
    const auto stateWith = [&reason](capture::PauseReason pauseReason, bool paused) {
        return status::testing::recordingStateWith([&](status::RecorderFacts& facts) {
            facts.runtime = status::RecorderFacts::Runtime::failed;
            facts.runtimeFilesMissing = reason;
            facts.framesWaiting = 512;
            facts.analysisStarted = facts.bridgeReady = false;
            if (paused) {
                facts.pauseReasons.insert(pauseReason);
            }
        });
    };
    const std::string advice =
        " Run scripts/run again when you are online: it makes the files from their public sources. Or set "
        "ORVALEN_ASSET_MANIFEST to files you host (see the README).";
    const struct {
        const char* name;
        status::RecorderState state;
        std::string recording;
    } cases[] = {
        {"recording", stateWith(capture::PauseReason::user, false),
         "Recording goes on without analysis until too many frames wait (the high-water mark, 500 by "
         "default); "
         "then it pauses until analysis runs."},
        {"at the high-water mark", stateWith(capture::PauseReason::backpressure, true),
         "Recording has paused: too many frames wait for analysis. It resumes once analysis runs and has "
         "worked "
         "through most of them."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.setRecorderState(c.state);
        HealthView page(model);
        settle();
        const auto* card = page.findChild<StatusCard*>("analysisUnavailableCard");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(labelText(*card, "detail").toStdString(), reason + "\n\n" + c.recording + advice);
        if (std::string(c.name) == "at the high-water mark") {
            grabForReview(page, "health-page-analysis-unavailable-paused", {640, 1500});
        }
    }
}

// A runtime file's download shows under the analysis card while it runs, with how far it has come,
// and goes when the set-up moves to its next step.
TEST(HealthView, ShowsTheRuntimeDownloadWhileItRuns) {
    HealthFixture fixture;
    ConsoleViewModel& model = *fixture.model.model;
    testing::showRecorderState(model, testing::downloading("Downloading qwen3.5-vlm-0.8b..."));
    HealthView page(model);
    EXPECT_EQ(page.findChild<StatusCard*>("runtimeDownloadCard"), nullptr)
        << "no figures before the first report";

    testing::showRecorderState(
        model, testing::downloading("Downloading qwen3.5-vlm-0.8b...",
                                    setup::DownloadProgress{"qwen3.5-vlm-0.8b", 312'400'000, 1'700'000'000,
                                                            8'200'000.0, std::chrono::seconds(171)}));
    settle();
    const auto* card = page.findChild<StatusCard*>("runtimeDownloadCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(labelText(*card, "title"), "RUNTIME FILES");
    EXPECT_EQ(labelText(*card, "value"), "Downloading qwen3.5-vlm-0.8b");
    EXPECT_EQ(labelText(*card, "detail"), "312 MB of 1.7 GB (18%) · 8.2 MB/s · about 3 min left");
    const auto* analysis = page.findChild<StatusCard*>("analysisCard");
    EXPECT_EQ(labelText(*analysis, "value"), "Setting up");
    EXPECT_TRUE(labelText(*analysis, "detail").contains("312 MB of 1.7 GB"))
        << labelText(*analysis, "detail").toStdString();
    grabForReview(page, "health-page-runtime-download", {640, 1500});

    testing::showRecorderState(model, testing::downloading("Verifying qwen3.5-vlm-0.8b..."));
    settle();
    EXPECT_EQ(page.findChild<StatusCard*>("runtimeDownloadCard"), nullptr);
}

TEST(HealthView, TheResourceDetailOpensAndCloses) {
    HealthFixture fixture;
    HealthView page(*fixture.model.model);
    auto* toggle = page.findChild<QToolButton*>("resourceToggle");
    EXPECT_EQ(toggle->text(), "Show resource detail");
    EXPECT_EQ(toggle->arrowType(), Qt::DownArrow);
    EXPECT_FALSE(isShown(page, "Recorder RAM"));
    EXPECT_TRUE(isShown(page, "Pending"));

    toggle->click();
    settle();
    toggle = page.findChild<QToolButton*>("resourceToggle");
    EXPECT_EQ(toggle->text(), "Hide resource detail");
    EXPECT_EQ(toggle->arrowType(), Qt::UpArrow);
    EXPECT_TRUE(isShown(page, "resourceDivider"));
    EXPECT_TRUE(isShown(page, "Recorder RAM"));
    EXPECT_TRUE(isShown(page, "Bridge CPU"));
    EXPECT_TRUE(page.telemetryExpanded());

    EXPECT_FALSE(HealthView(*fixture.model.model).telemetryExpanded())
        << "a page made again starts collapsed";
}

TEST(HealthView, TheCommandLineCardFollowsARepairAndCopiesTheCommand) {
    HealthFixture fixture;
    ConsoleViewModel& model = *fixture.model.model;
    int repairs = 0;
    model.onRepairCLI = [&] {
        ++repairs;
        model.startCLIRepair();
    };
    HealthView page(model);
    ASSERT_TRUE(isShown(page, "recommendedSetupSection"));
    EXPECT_EQ(labelText(page, "cliReachability"), "Not reachable");
    auto* repair = page.findChild<QPushButton*>("repairButton");
    ASSERT_TRUE(repair->isEnabled());
    repair->click();
    settle();
    EXPECT_EQ(repairs, 1);
    repair = page.findChild<QPushButton*>("repairButton");
    EXPECT_EQ(repair->text(), "Reinstalling CLI\u2026");
    EXPECT_FALSE(repair->isEnabled());
    EXPECT_EQ(labelText(page, "repairProgressNote"), "Repair in progress\u2026");

    model.finishCLIRepairSuccess("CLI repaired.",
                                 std::string("sudo ln -sf /opt/orvalen-query /usr/local/bin/"));
    settle();
    EXPECT_EQ(labelText(page, "cliFeedback"), "CLI repaired.");
    EXPECT_EQ(labelText(page, "sudoCommand"), "sudo ln -sf /opt/orvalen-query /usr/local/bin/");
    EXPECT_EQ(labelText(page, "manualPathHint"),
              "Run this one-liner in a terminal if PATH still needs manual help.");
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    page.findChild<QPushButton*>("copyCommand")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo ln -sf /opt/orvalen-query /usr/local/bin/");

    int copies = 0;
    model.onCopyCLISudoCommand = [&] { ++copies; };
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    page.findChild<QPushButton*>("copyCommand")->click();
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched") << "the callback copies instead";

    model.finishCLIRepairFailure("CLI repair failed: disk full");
    settle();
    EXPECT_EQ(page.findChild<EditorialCard*>("cliSetupCard")->tone(), StatusTone::critical);
    EXPECT_FALSE(isShown(page, "sudoCommand"));
}

TEST(HealthView, ARepairAtTheFootOfThePageStaysInSight) {
    HealthFixture fixture;
    ConsoleViewModel& model = *fixture.model.model;
    model.onRepairCLI = [&model] { model.startCLIRepair(); };
    HealthView page(model);
    page.resize(880, 400);
    page.show();
    settle();
    auto* scroll = page.findChild<QScrollArea*>("pageScroll");
    ASSERT_NE(scroll, nullptr);
    QScrollBar& bar = *scroll->verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0) << "the page is taller than the window";
    bar.setValue(bar.maximum());
    const int scrolledTo = bar.value();
    page.findChild<QPushButton*>("repairButton")->click();
    settle();
    model.finishCLIRepairSuccess("CLI repaired and linked at /home/ana/.local/bin/orvalen-query.",
                                 std::nullopt);
    settle();
    EXPECT_GE(bar.value(), scrolledTo - 1) << "the rebuilt page keeps where it was scrolled to";
    const QWidget* feedback = page.findChild<QWidget*>("cliFeedback");
    ASSERT_NE(feedback, nullptr);
    const QPoint inViewport = feedback->mapTo(scroll->viewport(), QPoint(0, 0));
    EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport)) << "the repair's answer is in sight";
}

TEST(HealthView, RecommendedSetupAndTheNudgeShowOnlyWhenDue) {
    HealthFixture fixture;
    fixture.model.answers.queryToolReachable = true;
    fixture.model.answers.startsAtLogin = true;
    HealthView page(*fixture.model.model);  // refreshes the set-up as it is made
    EXPECT_TRUE(isShown(page, "recommendedSetupSection"));
    EXPECT_TRUE(isShown(page, "agentSkillCard"));
    EXPECT_FALSE(isShown(page, "startAtLoginCard"));
    EXPECT_EQ(labelText(page, "cliReachability"), "Reachable");
    EXPECT_EQ(page.findChild<EditorialCard*>("cliSetupCard")->tone(), StatusTone::good);
    EXPECT_FALSE(isShown(page, "learningNudgeSection")) << "not before the onboarding has moved on";

    fixture.model.model->activateOnboarding();
    settle();
    ASSERT_TRUE(isShown(page, "learningNudgeSection"));
    EXPECT_EQ(labelText(page, "nudgeTitle"), "Need a workflow?");
    int opened = 0;
    fixture.model.model->onOpenLearningCenter = [&] { ++opened; };
    page.findChild<QPushButton*>("openAgentMemory")->click();
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace orvalen::console

// TrustConsoleWindowTests.cpp: the Trust Console window offscreen: its size and centring, the same
// window kept across closing, the sidebar's rows and their shortcuts, the pages, the switch between
// onboarding shell and console as the onboarding moves on, the version line and the brand stripe,
// checked by objectName, texts and sampled pixels. Grabs are kept under
// <build>/test-images/console.
#include <ConsoleWidgets/BrandStripe.h>
#include <ConsoleWidgets/NavigationRowButton.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <Console/ConsoleRootView.h>
#include <Console/ConsoleSidebar.h>
#include <Console/ConsoleWindowController.h>

#include <ConsolePages/Tests/ConsoleFakes.h>
#include "WidgetTesting.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace orvalen::console {
namespace {

using namespace std::chrono_literals;
using testing::colorNear;
using testing::grabForReview;
using testing::ModelFixture;
using testing::settle;

// A model past its onboarding (the console, not the shell) and a controller without page fades.
struct ConsoleFixture {
    ModelFixture model{"activated"};
    ConsoleWindowController controller{*model.model, {applicationVersionText("1.4.0", "123"), 0ms}};

    ConsoleFixture() { testing::widgetApplication(); }
    QWidget& open() {
        controller.open();
        settle();
        return *controller.window();
    }
    QWidget* page() const { return controller.window()->findChild<ConsoleRootView*>()->currentPage(); }
};

// Whether the window, frame and all, sits in the middle of the screen's free area.
::testing::AssertionResult isCentred(const QWidget& window) {
    const QPoint offset =
        window.frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
    if (std::abs(offset.x()) <= 1 && std::abs(offset.y()) <= 1) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "off centre by (" << offset.x() << ", " << offset.y() << ")";
}

TEST(TrustConsoleWindow, FirstOpenShowsTheWindowCentredAtItsSize) {
    ConsoleFixture fixture;
    EXPECT_EQ(fixture.controller.window(), nullptr) << "no window before the first open()";
    QWidget& window = fixture.open();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(880, 560));
    EXPECT_EQ(window.minimumSize(), QSize(760, 520));
    EXPECT_TRUE(isCentred(window));
    EXPECT_EQ(window.windowTitle(), "Orvalen");
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(fixture.model.answers.preflights, 2)
        << "open() refreshes the recommended set-up, and so does the Health page it shows";
    grabForReview(window, "console-window", window.size());
}

TEST(TrustConsoleWindow, ClosingKeepsTheWindowAndOpenBringsItBackWhereItWasLeftOnTheLastSection) {
    ConsoleFixture fixture;
    QWidget& window = fixture.open();
    const QPointer<QWidget> first(&window);
    EXPECT_TRUE(isCentred(window)) << "the first open centres it";
    fixture.model.model->setNavigation(Navigation::agents);
    const QPoint left = window.pos() + QPoint(60, 40);
    window.move(left);
    settle();
    // Brought forward while shown (a tray click, a second launch): it stays where it is.
    fixture.open();
    EXPECT_EQ(window.pos(), left);
    window.close();
    settle();
    ASSERT_FALSE(first.isNull()) << "closing hides, it does not delete";
    EXPECT_FALSE(window.isVisible());

    fixture.open();
    EXPECT_EQ(fixture.controller.window(), first.data());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(880, 560));
    EXPECT_EQ(window.pos(), left) << "where the person left it, not the centre again";
    for (int reopen = 0; reopen < 3; ++reopen) {
        window.close();
        settle();
        fixture.open();
    }
    EXPECT_EQ(window.pos(), left) << "it does not creep at each reopen";
    EXPECT_EQ(fixture.page()->objectName(), "AgentsView");
    EXPECT_EQ(fixture.model.answers.preflights, 7) << "every open() refreshes again";
}

// The sidebar carries Pause/Resume and Quit with a tray host too: a tray may show the icon and no
// menu (swaybar 1.7 has none), which left no way to pause or quit.
TEST(TrustConsoleWindow, TheSidebarAlwaysCarriesPauseAndQuit) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray host" : "without a tray host");
        ConsoleFixture fixture;
        ConsoleViewModel& model = *fixture.model.model;
        std::vector<std::string> calls;
        model.onPauseResume = [&calls, &model](bool pause) {
            calls.push_back(pause ? "pause" : "resume");
            status::RecorderFacts facts;
            facts.startUpReachedCapture = true;
            facts.access = status::RecorderFacts::Access::granted;
            facts.captures = 1;
            if (pause) {
                facts.pauseReasons.insert(capture::PauseReason::user);
            }
            model.setRecorderState(status::recorderState(facts));  // as the recorder answers
        };
        model.onQuit = [&calls] { calls.push_back("quit"); };
        model.setTrayAvailable(tray);
        testing::showRecorderState(model, testing::recordingStopped("Database migration failed"));
        QWidget& window = fixture.open();
        const auto* controls = window.findChild<QWidget*>(QStringLiteral("recorderControls"));
        ASSERT_NE(controls, nullptr);
        EXPECT_TRUE(controls->isVisibleTo(&window));
        auto* pause = window.findChild<QPushButton*>(QStringLiteral("pauseResumeButton"));
        ASSERT_NE(pause, nullptr);
        EXPECT_FALSE(pause->isEnabled()) << "nothing to pause once an error stopped recording";
        model.onPauseResume(false);  // the recorder records again
        calls.clear();
        settle();
        EXPECT_TRUE(pause->isEnabled());
        EXPECT_EQ(pause->text(), "Pause Recording");
        pause->click();
        EXPECT_EQ(pause->text(), "Resume Recording");
        pause->click();
        window.findChild<QPushButton*>(QStringLiteral("quitButton"))->click();
        EXPECT_EQ(calls, (std::vector<std::string>{"pause", "resume", "quit"}));
        grabForReview(window, tray ? "console-window-with-tray" : "console-window-without-tray",
                      window.size());
    }
}

TEST(TrustConsoleWindow, ShortcutsSwitchTheSectionsWhileTheWindowIsActive) {
    ConsoleFixture fixture;
    QWidget& window = fixture.open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    struct Case {
        Qt::Key key;
        Navigation section;
        const char* page;
    };
    const Case cases[] = {
        {Qt::Key_3, Navigation::agents, "AgentsView"},
        {Qt::Key_2, Navigation::learn, "LearningCenterView"},
        {Qt::Key_5, Navigation::support, "SupportView"},
        {Qt::Key_4, Navigation::settings, "OrvalenSettingsView"},
        {Qt::Key_1, Navigation::health, "HealthView"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const QPointer<QWidget> before = fixture.page();
        QTest::keyClick(&window, c.key, Qt::ControlModifier);
        settle();
        EXPECT_EQ(fixture.model.model->navigation(), c.section);
        EXPECT_EQ(fixture.page()->objectName(), c.page);
        EXPECT_TRUE(before.isNull()) << "the page that left is gone with its state";
    }
    QTest::keyClick(&window, Qt::Key_6, Qt::ControlModifier);
    EXPECT_EQ(fixture.model.model->navigation(), Navigation::health) << "only five sections";
}

TEST(TrustConsoleWindow, SidebarRowsMarkTheSelectionAndSetIt) {
    ConsoleFixture fixture;
    QWidget& window = fixture.open();
    auto* sidebar = window.findChild<ConsoleSidebar*>();
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->width(), 220);
    const char* const titles[] = {"Health", "Learn", "Agents", "Settings", "Support"};
    for (std::size_t i = 0; i < kAllNavigations.size(); ++i) {
        NavigationRowButton* row = sidebar->row(kAllNavigations[i]);
        EXPECT_EQ(row->text(), titles[i]);
        EXPECT_EQ(row->shortcutHint(), QStringLiteral("Ctrl+%1").arg(i + 1));
        EXPECT_EQ(row->isSelected(), i == 0);
    }
    QTest::mouseClick(sidebar->row(Navigation::support), Qt::LeftButton);
    EXPECT_EQ(fixture.model.model->navigation(), Navigation::support);
    // The start-up may choose a section too; the rows follow.
    fixture.model.model->setNavigation(Navigation::learn);
    EXPECT_TRUE(sidebar->row(Navigation::learn)->isSelected());
    EXPECT_FALSE(sidebar->row(Navigation::support)->isSelected());

    const QImage image = grabForReview(window, "console-learn-selected", window.size());
    NavigationRowButton* learn = sidebar->row(Navigation::learn);
    const QPoint accent = learn->mapTo(&window, QPoint(0, learn->height() / 2));
    EXPECT_TRUE(colorNear(image, accent, OrvalenTheme::terracotta()));
    const QPoint selectedBackground = learn->mapTo(&window, QPoint(learn->width() / 2, 2));
    EXPECT_TRUE(colorNear(image, selectedBackground,
                          testing::blended(OrvalenTheme::surfaceHighlight(), OrvalenTheme::parchment())));
    NavigationRowButton* agents = sidebar->row(Navigation::agents);
    EXPECT_TRUE(
        colorNear(image, agents->mapTo(&window, QPoint(0, agents->height() / 2)), OrvalenTheme::parchment()))
        << "no accent bar on an unselected row";
}

TEST(TrustConsoleWindow, AnUnselectedRowShowsItsHintOnlyUnderThePointer) {
    ConsoleFixture fixture;
    QWidget& window = fixture.open();
    NavigationRowButton* agents = window.findChild<ConsoleSidebar*>()->row(Navigation::agents);
    EXPECT_FALSE(agents->isHovering());
    EXPECT_FALSE(agents->isHintVisible());
    EXPECT_TRUE(window.findChild<ConsoleSidebar*>()->row(Navigation::health)->isHintVisible());

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(agents, &enter);
    EXPECT_TRUE(agents->isHintVisible());
    const QImage hovered = grabForReview(window, "row-hovered", window.size());
    EXPECT_TRUE(
        colorNear(hovered, agents->mapTo(&window, QPoint(agents->width() / 2, 2)),
                  testing::blended(withOpacity(OrvalenTheme::ink(), 0.03), OrvalenTheme::parchment())));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(agents, &leave);
    EXPECT_FALSE(agents->isHintVisible());
}

TEST(TrustConsoleWindow, OnboardingShellTakesTheWholeWindowUntilTheOnboardingEnds) {
    testing::widgetApplication();
    ModelFixture model;  // nothing stored: first run
    ConsoleWindowController controller(*model.model, {applicationVersionText("1.4.0", "123"), 0ms});
    controller.open();
    settle();
    QWidget& window = *controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* root = window.findChild<ConsoleRootView*>();
    EXPECT_TRUE(root->isShowingOnboardingShell());
    EXPECT_EQ(root->currentPage()->objectName(), "OnboardingShellView");
    EXPECT_EQ(window.findChild<ConsoleSidebar*>(), nullptr);
    QTest::keyClick(&window, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(model.model->navigation(), Navigation::health) << "no sidebar, no shortcuts";
    grabForReview(window, "onboarding-shell", window.size());

    model.model->finishFirstQuestion("You were fixing the parser.", {}, "");
    settle();
    EXPECT_TRUE(root->isShowingOnboardingShell()) << "the first answer stays on screen";
    model.model->goToTrustConsoleAfterFirstAnswer();
    settle();
    EXPECT_FALSE(root->isShowingOnboardingShell()) << "switched without reopening";
    EXPECT_NE(window.findChild<ConsoleSidebar*>(), nullptr);
    EXPECT_EQ(window.findChildren<QWidget*>(QStringLiteral("OnboardingShellView")).size(), 0);

    // The onboarding going back to its start never takes the console's page away by itself; the
    // window shows the first run again when it is opened anew, or when the first run is asked for.
    model.model->setNavigation(Navigation::agents);
    settle();
    model.model->resetOnboardingForDebugging();
    model.model->setOnboardingWarmingUp("Waiting for a stronger recent observation window");
    settle();
    EXPECT_FALSE(root->isShowingOnboardingShell()) << "the page the person opened stays";
    EXPECT_EQ(root->currentPage()->objectName(), "AgentsView");
    controller.open();
    settle();
    EXPECT_FALSE(root->isShowingOnboardingShell()) << "bringing a shown window forward keeps its page";
    controller.openFirstRun();
    settle();
    EXPECT_TRUE(root->isShowingOnboardingShell()) << "asked for";
    EXPECT_EQ(window.findChild<ConsoleSidebar*>(), nullptr);

    model.model->goToTrustConsoleAfterFirstAnswer();
    settle();
    ASSERT_FALSE(root->isShowingOnboardingShell());
    model.model->setOnboardingWarmingUp("Still waiting");
    window.close();
    settle();
    controller.open();
    settle();
    EXPECT_TRUE(root->isShowingOnboardingShell()) << "opened anew: what the onboarding calls for";
}

TEST(TrustConsoleWindow, VersionLineOnlyForAVersionedBuild) {
    struct Case {
        const char* name;
        std::optional<std::string> version;
        std::optional<std::string> build;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"versioned", "1.4.0", "123", "v1.4.0 (123)"},
        {"unversioned build", "0.0", "123", std::nullopt},
        {"no build number", "1.4.0", std::nullopt, std::nullopt},
        {"empty build number", "1.4.0", "", std::nullopt},
        {"no version", std::nullopt, "123", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applicationVersionText(c.version, c.build), c.text);
    }
    ConsoleFixture fixture;
    QWidget& window = fixture.open();
    const auto* version = window.findChild<QLabel*>(QStringLiteral("version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "v1.4.0 (123)") << "written as the build writes it";

    testing::widgetApplication();
    ConsoleRootView bare(*fixture.model.model, std::nullopt, 0ms);
    EXPECT_EQ(bare.findChild<QLabel*>(QStringLiteral("version")), nullptr);
}

TEST(TrustConsoleWindow, BrandStripeFillsTheWidthWithItsPalette) {
    struct Case {
        int width;
        int blocks;
    };
    for (const Case c : {Case{760, 46}, Case{880, 53}, Case{17, 2}, Case{18, 3}, Case{1, 2}, Case{0, 1}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(BrandStripe::blockCount(c.width), c.blocks);
    }
    ConsoleFixture fixture;
    QWidget& window = fixture.open();
    const QImage image = grabForReview(window, "console-window-stripe", window.size());
    auto* stripe = window.findChild<BrandStripe*>(QStringLiteral("brandStripe"));
    ASSERT_NE(stripe, nullptr);
    EXPECT_EQ(stripe->height(), 4);
    EXPECT_EQ(stripe->width(), window.width());
    for (int block = 0; block < 12; ++block) {
        SCOPED_TRACE(block);
        EXPECT_TRUE(colorNear(image, {block * 17 + 7, 1}, BrandStripe::palette()[block % 10]));
        EXPECT_TRUE(colorNear(image, {block * 17 + 15, 1}, OrvalenTheme::parchment())) << "the 3 px gap";
    }
    // The blocks run past the trailing edge and are cut off there: the one past the last that
    // starts inside the window is the surplus.
    const int count = BrandStripe::blockCount(window.width());
    EXPECT_LT((count - 2) * 17, window.width());
    EXPECT_GE((count - 1) * 17 + 14, window.width());
    // Under the stripe: the sidebar on parchment, the page area on cream.
    EXPECT_TRUE(colorNear(image, {110, 400}, OrvalenTheme::parchment()));
    EXPECT_TRUE(colorNear(image, {860, 540}, OrvalenTheme::cream()));
}

TEST(TrustConsoleWindow, PagesCrossFadeAndTheLeavingOneIsDeleted) {
    testing::widgetApplication();
    ModelFixture model("dismissed");
    ConsoleWindowController controller(*model.model, {std::nullopt, 30ms});
    controller.open();
    settle();
    auto* root = controller.window()->findChild<ConsoleRootView*>();
    const QPointer<QWidget> health = root->currentPage();
    model.model->setNavigation(Navigation::support);
    EXPECT_EQ(root->currentPage()->objectName(), "SupportView");
    EXPECT_TRUE(root->currentPage()->isVisible());
    // A picture of the leaving page fades out over the new one; no page wears an effect, so the
    // cards' shadows never nest inside a fade.
    const QPointer<QWidget> picture = root->findChild<QWidget*>("leavingPage");
    ASSERT_FALSE(picture.isNull()) << "fading out";
    EXPECT_EQ(root->currentPage()->graphicsEffect(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle();
        return health.isNull() && picture.isNull();
    }));
}

}  // namespace
}  // namespace orvalen::console

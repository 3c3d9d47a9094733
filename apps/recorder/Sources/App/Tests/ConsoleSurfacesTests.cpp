// ConsoleSurfacesTests.cpp: the Trust Console as the recorder shows it, offscreen. The delegate
// gets the console's own view model and window (ConsoleSurfaces) with recording fakes for the tray
// and the pipeline monitor; the menu opens the real window, the menu's skip moves it from the
// onboarding to the console, and the pages get their services: the Settings page switches the real
// autostart entry, all inside a temporary home that also holds the console's settings file. The
// onboarding's background answer and the user's question run against the real view model with
// scripted probes and a clock moved by hand, in a home whose runtime is ready, so that the real
// model bridge (its built-in test backend) runs once the pipeline starts.
#include <App/Surfaces/ConsoleSurfaces.h>
#include <App/OrvalenRecorderDelegate.h>

#include "DelegateFakes.h"
#include "MainActorPumping.h"
#include "ScriptedFirstQuestionProbes.h"

#include <ConsoleViews/AgentsView.h>
#include <ConsoleViews/OrvalenSettingsView.h>
#include <ConsoleViews/SupportView.h>
#include <ConsolePages/ConsoleViewModel.h>
#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <Platform/LoginItem.xdg.adapter.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/BridgeTestPriority.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/QtDesktopSettings.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ScopedEnvironmentVariable;
using ::orvalen::testing::TemporaryHome;
using testing::contains;

// The process's one QApplication, on the offscreen platform.
QApplication& offscreenApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    static int argc = 1;
    static char name[] = "orvalen-test";
    static char* argv[] = {name, nullptr};
    const ScopedEnvironmentVariable platform("QT_QPA_PLATFORM", "offscreen");  // read only while it starts
    ::orvalen::testing::ignoreDesktopQtSettings();
    static QApplication application(argc, argv);
    return application;
}

QWidget* consoleWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "TrustConsoleWindow") {
            return widget;
        }
    }
    return nullptr;
}

// Whether the window shows the page named `name` now.
bool showsPage(const QWidget& window, const char* name) {
    const QWidget* page = window.findChild<QWidget*>(QString::fromUtf8(name));
    return page != nullptr && page->isVisible();
}

// Whether it does so once the page's change has run its course.
bool eventuallyShows(const QWidget& window, const char* name) {
    return ::orvalen::testing::eventuallyWithQtEvents([&] { return showsPage(window, name); });
}

class ConsoleSurfacesTest : public ::testing::Test {
protected:
    // The runtime the delegate's asset task finds: none (capture without analysis), or one ready
    // (the set-up answers at once with the managed environment's interpreter).
    enum class Runtime { missing, ready };

    explicit ConsoleSurfacesTest(Runtime runtime = Runtime::missing) {
        offscreenApplication();
        RecorderSurfaces surfaces = recording_.make();
        addTrustConsole(surfaces, {application_, mainActor_, permission_, executablePath(), {}}, loginItem_);
        RecorderLaunch launch;
        launch.dataFolder = home_.orvalenFolder();
        launch.executable = executablePath();
        RecorderPlatform platform = platformParts_.platform(mainActor_, application_, permission_);
        if (runtime == Runtime::ready) {
            platform.runtimeSetup = [python = venvPython()](const SurfaceServices&) {
                auto setup = std::make_unique<testing::FakeRuntimeSetup>();
                setup->answerAssets({});
                setup->answerVenv(python);
                return setup;
            };
        }
        delegate_ = std::make_unique<OrvalenRecorderDelegate>(std::move(platform), std::move(surfaces),
                                                              std::move(launch),
                                                              OnboardingProbing{probes_.maker(), &clock_});
    }

    fs::path venvPython() const { return home_.orvalenFolder() / "venv" / "bin" / "python3"; }

    template <typename Condition>
    void pumpUntil(Condition condition) {
        testing::pumpMainActorUntil(mainActor_, condition);
    }

    // Where the console keeps the onboarding's outcome.
    fs::path settingsFile() const { return home_.path() / ".config" / "Orvalen" / "orvalen.conf"; }

    console::ConsoleViewModel& viewModel() {
        auto* model = dynamic_cast<console::ConsoleViewModel*>(&delegate_->consoleViewModel());
        EXPECT_NE(model, nullptr) << "the delegate holds the console's own view model";
        return *model;
    }

    TemporaryHome home_;
    ScopedEnvironmentVariable configHome_{"XDG_CONFIG_HOME", std::nullopt};  // ~/.config of the home
    ScopedEnvironmentVariable pathFolders_{"ORVALEN_PATH_FOLDERS", (home_.path() / "bin").string()};
    ::orvalen::testing::ScopedLogCapture log_;
    testing::Journal journal_;
    ::orvalen::testing::ManualMainActor mainActor_;  // pumped only where a test says so
    testing::SilentPlatformParts platformParts_;     // outlives the delegate
    ::orvalen::testing::ManualTaskClock clock_;
    testing::ScriptedProbes probes_{clock_};
    testing::FakeApplication application_;
    testing::FakeScreenCapturePermission permission_{journal_};
    testing::RecordingSurfaces recording_{journal_};
    std::shared_ptr<platform::XdgAutostartLoginItem> loginItem_ =
        std::make_shared<platform::XdgAutostartLoginItem>();
    std::unique_ptr<OrvalenRecorderDelegate> delegate_;  // last: goes first
};

TEST_F(ConsoleSurfacesTest, TheMenuOpensTheConsolesWindowOverTheDelegatesViewModel) {
    delegate_->start();  // the start-up stays pending: nothing pumps it
    EXPECT_EQ(viewModel().recorderState().capture, status::RecorderState::Capture::starting)
        << "the launch's state reached the console";
    EXPECT_EQ(viewModel().recorderState().analysisDetail, "Starting up...");
    EXPECT_EQ(consoleWindow(), nullptr) << "no window before it is asked for";

    journal_.clear();
    recording_.tray->onOpenWindow();
    EXPECT_TRUE(contains(journal_, "PERM preflight granted"))
        << "opening refreshes the recommended set-up, which asks the recorder's own preflight";
    QWidget* window = consoleWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Orvalen");
    EXPECT_TRUE(eventuallyShows(*window, "OnboardingShellView")) << "a first run shows the onboarding";

    // Skipping from the menu ends the onboarding: kept in the console's settings file, and the
    // window turns to the console's Health page.
    journal_.clear();
    recording_.tray->onSkipOnboarding();
    EXPECT_EQ(viewModel().onboardingOutcome(), console::OnboardingOutcome::dismissed);
    EXPECT_TRUE(contains(journal_, "MB setOnboardingMenuState dismissedRecovery(false)"));
    const std::string settings = TemporaryHome::readFile(settingsFile());
    EXPECT_NE(settings.find("dismissed"), std::string::npos) << settings;
    EXPECT_TRUE(eventuallyShows(*window, "HealthView"));

    // A second open brings the same window back.
    window->close();
    recording_.tray->onOpenWindow();
    EXPECT_EQ(consoleWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(ConsoleSurfacesTest, APageThePersonOpenedStaysWhileTheOnboardingWarmsUpBehindIt) {
    // A first run without analysis: the onboarding's background loop wakes every 60 s and says the
    // onboarding is warming up again; the console opened from the first-run view must stay.
    delegate_->start();
    pumpUntil([&] { return delegate_->hasFinishedStartUp(); });
    console::ConsoleViewModel& model = viewModel();
    recording_.tray->onOpenWindow();
    QWidget* window = consoleWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(eventuallyShows(*window, "OnboardingShellView"));
    pumpUntil([&] { return clock_.sleeperCount() == 1; });
    clock_.advance(5s);  // the loop's first pass
    pumpUntil([&] { return clock_.sleeperCount() == 1; });
    ASSERT_EQ(model.onboardingStage(), console::OnboardingStage::warmingUp);

    auto* openConsole = window->findChild<QPushButton*>("openConsoleButton");
    ASSERT_NE(openConsole, nullptr);
    openConsole->click();
    ASSERT_TRUE(eventuallyShows(*window, "HealthView"));
    model.setNavigation(console::Navigation::settings);
    ASSERT_TRUE(eventuallyShows(*window, "OrvalenSettingsView"));

    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        clock_.advance(60s);
        pumpUntil([&] { return clock_.sleeperCount() == 1; });
        EXPECT_EQ(model.onboardingStage(), console::OnboardingStage::warmingUp)
            << "the onboarding still follows the pipeline";
        EXPECT_TRUE(eventuallyShows(*window, "OrvalenSettingsView")) << "the page stays the person's";
        EXPECT_FALSE(showsPage(*window, "OnboardingShellView"));
    }

    // The tray's "Open Orvalen…" on the shown window keeps the page; closed and opened again, the
    // window shows the first run where the onboarding stands.
    recording_.tray->onOpenWindow();
    EXPECT_TRUE(eventuallyShows(*window, "OrvalenSettingsView"));
    window->close();
    recording_.tray->onOpenWindow();
    EXPECT_TRUE(eventuallyShows(*window, "OnboardingShellView"));
}

TEST_F(ConsoleSurfacesTest, ThePagesGetTheLoginItemTheEnvironmentAndTheResources) {
    delegate_->start();
    viewModel().dismissOnboarding();
    recording_.tray->onOpenWindow();
    QWidget* window = consoleWindow();
    ASSERT_NE(window, nullptr);

    viewModel().setNavigation(console::Navigation::agents);
    ASSERT_TRUE(eventuallyShows(*window, "AgentsView"));
    EXPECT_NE(qobject_cast<console::AgentsView*>(window->findChild<QWidget*>("AgentsView")), nullptr)
        << "the Agents page itself, not its placeholder";

    viewModel().setNavigation(console::Navigation::settings);
    ASSERT_TRUE(eventuallyShows(*window, "OrvalenSettingsView"));
    auto* settings =
        qobject_cast<console::OrvalenSettingsView*>(window->findChild<QWidget*>("OrvalenSettingsView"));
    ASSERT_NE(settings, nullptr) << "the Settings page itself, not its placeholder";
    EXPECT_NE(settings->findChild<QPushButton*>("saveAndRestart"), nullptr);

    auto* startAtLogin = settings->findChild<QCheckBox*>("startAtLogin");
    ASSERT_NE(startAtLogin, nullptr);
    EXPECT_FALSE(startAtLogin->isChecked());
    startAtLogin->click();
    EXPECT_TRUE(startAtLogin->isChecked());
    EXPECT_TRUE(fs::exists(home_.path() / ".config" / "autostart" / "orvalen.desktop"))
        << "the switch wrote the recorder's autostart entry";
    EXPECT_TRUE(loginItem_->isEnabled());

    viewModel().setNavigation(console::Navigation::support);
    ASSERT_TRUE(eventuallyShows(*window, "SupportView"));
    EXPECT_NE(qobject_cast<console::SupportView*>(window->findChild<QWidget*>("SupportView")), nullptr)
        << "the Support page itself, not its placeholder: the recorder gave it its work and threads";
}

// A recorder that can analyse: the runtime is ready and the real model bridge, with its built-in test
// backend, starts with the pipeline (its socket in the home, at the test's priority).
class ConsoleSurfacesWithAnalysisTest : public ConsoleSurfacesTest {
protected:
    ConsoleSurfacesWithAnalysisTest() : ConsoleSurfacesTest(Runtime::ready) {
        fs::create_directories(venvPython().parent_path());
        fs::create_symlink("/usr/bin/python3", venvPython());
        home_.writeFile(fs::relative(modelFolder() / "config.json", home_.path()), "{}");
    }

    fs::path modelFolder() const { return home_.orvalenFolder() / "assets" / "models" / "test-model"; }

    // Whether the pipeline has started analysis: the inference queue is built and analysis counts
    // as available.
    bool analysisRuns() {
        return delegate_->components().inferenceQueue() != nullptr && !delegate_->isAnalysisDegraded();
    }

    ScopedEnvironmentVariable testBackend_{"ORVALEN_BRIDGE_PATH",
                                           ::orvalen::testing::bridgeTestBackendScript().string()};
    ScopedEnvironmentVariable misbehaviour_{"ORVALEN_BRIDGE_TEST_MISBEHAVIOUR", std::nullopt};
    ScopedEnvironmentVariable socket_{"ORVALEN_MLX_RECORDER_SOCKET",
                                      (home_.path() / "recorder-vlm.sock").string()};
    ScopedEnvironmentVariable model_{"ORVALEN_VLM_MODEL", modelFolder().string()};
    ScopedEnvironmentVariable devMode_{"ORVALEN_DEV_MODE", std::nullopt};
    ScopedEnvironmentVariable launchQos_{::orvalen::testing::kBridgeLaunchQosVariable,
                                         ::orvalen::testing::kBridgeAtTestPriority};
};

TEST_F(ConsoleSurfacesWithAnalysisTest, ABackgroundAnswerReachesTheConsoleAndAskingTheSameQuestionShowsIt) {
    permission_.granted = false;  // the start-up stops before the pipeline, with the console open
    delegate_->start();
    pumpUntil([&] { return delegate_->hasFinishedStartUp(); });
    console::ConsoleViewModel& model = viewModel();
    EXPECT_EQ(model.onboardingStage(), console::OnboardingStage::setupRequired);
    EXPECT_EQ(delegate_->components().inferenceQueue(), nullptr) << "no analysis without a pipeline";

    // Access has been granted meanwhile, and the recorder has found it: the recheck starts the
    // pipeline, and with it analysis. The console's onboarding reset then starts the loop again.
    permission_.granted = true;
    model.checkPermissionAndContinue();
    pumpUntil([&] { return model.recorderState().accessGranted && analysisRuns(); });
    const status::CachedFirstQuestionAnswer answer{model.firstQuestionPrompt(),
                                                   "You edited the parser.",
                                                   {{"o1", "16/12/2026, 14:02", "Editing", ""}},
                                                   ""};
    probes_.script(analysis::InferenceQueue::Priority::normal, {status::FirstQuestionProbe::Ready{answer}});
    model.resetOnboardingForDebugging();
    pumpUntil([&] { return clock_.sleeperCount() == 1; });
    clock_.advance(5s);
    pumpUntil([&] { return model.cachedFirstQuestionAnswer().has_value(); });
    EXPECT_EQ(model.cachedFirstQuestionAnswer(), answer);
    EXPECT_EQ(model.onboardingStage(), console::OnboardingStage::ready);
    QWidget* window = consoleWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(showsPage(*window, "OnboardingShellView"));

    // Asking the question the answer is for shows it at once and completes the onboarding.
    model.askFirstQuestion();
    pumpUntil([&] { return model.firstQuestionStatus() == console::FirstQuestionStatus::answered; });
    EXPECT_EQ(model.firstQuestionAnswer(), "You edited the parser.");
    EXPECT_EQ(model.onboardingOutcome(), console::OnboardingOutcome::activated);
    EXPECT_NE(TemporaryHome::readFile(settingsFile()).find("activated"), std::string::npos);
    EXPECT_EQ(probes_.runs().size(), 1u) << "no model work for the answer already there";
}

}  // namespace
}  // namespace orvalen::app

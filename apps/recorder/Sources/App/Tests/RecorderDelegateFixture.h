// RecorderDelegateFixture.h: the application delegate as its tests run it: recording fakes for what
// the user sees (tray, console, window, pipeline monitor), a fake application and screen capture
// permission, lock, sleep and display-change sources the test fires, a runtime set-up the test
// answers, and everything else real: a temporary home, the real migrations on a real SQLite file,
// the real query-tool installer (its PATH folders inside the home), the real stores, and the real
// screen of an Xvfb server. The main actor is pumped by hand and time moves only when the test
// moves it, so the start-up, the captures and the retries run exactly when the test lets them.
#pragma once

#include <App/OrvalenRecorderDelegate.h>

#include "DelegateFakes.h"
#include "MainActorPumping.h"

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/BridgeTestPriority.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <CaptureX11/ScreenCapture.xcb.adapter.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvalen::app::testing {

// The status the delegate's journal records while the recorder captures without analysis.
inline const std::string kDegradedStatus = "degraded(Capture running \u2014 analysis unavailable)";

class RecorderDelegateTest : public ::testing::Test {
protected:
    RecorderDelegateTest()
        : pathFolders_("ORVALEN_PATH_FOLDERS", (home_.path() / "bin").string()),
          permission_(journal_),
          surfaces_(journal_) {}

    ~RecorderDelegateTest() override { resetDelegate(); }

    // Ends the delegate, the next delegate() makes a new one. An asset task still waiting holds the
    // asset lock, so it is answered and let end first.
    void resetDelegate() {
        if (delegate_ && runtimeSetup_ && delegate_->isInstallingPython()) {
            runtimeSetup_->failAssets(std::make_exception_ptr(std::runtime_error("the test ended")));
            runtimeSetup_->failVenv(std::make_exception_ptr(std::runtime_error("the test ended")));
            pumpUntil([&] { return !delegate_->isInstallingPython(); });
        }
        delegate_.reset();
        runtimeSetup_ = nullptr;
        screenParameters_ = nullptr;
        clock_ = nullptr;
    }

    OrvalenRecorderDelegate& delegate() {
        if (!delegate_) {
            RecorderLaunch launch;
            launch.dataFolder = home_.orvalenFolder();
            launch.executable = executable_;
            launch.startsPaused = startsPaused_;
            auto clock = std::make_unique<::orvalen::testing::ManualTaskClock>();
            clock_ = clock.get();
            RecorderPlatform platform{
                mainActor_,
                application_,
                permission_,
                posixProcessSpawner(),
                lockSignals_,
                sleepSignals_,
                [this] { return openScreen_(); },
                [this](const SurfaceServices&) {
                    auto made = std::make_unique<FakeScreenParametersSignals>();
                    screenParameters_ = made.get();
                    return made;
                },
                [this](const SurfaceServices&) {
                    auto made = std::make_unique<FakeRuntimeSetup>();
                    runtimeSetup_ = made.get();
                    runtimeSetup_->progressTexts = runtimeProgressTexts_;
                    runtimeSetup_->downloadReports = runtimeDownloadReports_;
                    return made;
                },
                {},  // no launcher entry: its own tests write one
                standardInputIsTerminal_,
                std::move(clock),
            };
            delegate_ = std::make_unique<OrvalenRecorderDelegate>(std::move(platform), surfaces_.make(),
                                                                  std::move(launch));
        }
        return *delegate_;
    }

    // Launches and pumps the main actor until the start-up sequence has ended.
    void launchAndStartUp() {
        delegate().start();
        pumpUntil([&] { return delegate().hasFinishedStartUp(); });
    }

    template <typename Condition>
    void pumpUntil(Condition condition) {
        ::orvalen::testing::PacedDeadline deadline(std::chrono::seconds(30));
        while (!condition()) {
            ASSERT_FALSE(deadline.passed()) << "the main actor's work did not end";
            if (mainActor_.runPending() == 0) {
                std::this_thread::yield();
            }
        }
    }

    // Lets the main actor run what is due now, including work the pool hands back to it a moment
    // later (a store closed, a queue's answer).
    void settle() { settleMainActor(mainActor_); }

    // Runs `body` on the main actor and pumps it until it has ended; rethrows.
    template <typename T>
    T runOnMain(asio::awaitable<T> body) {
        return runToEndOnMainActor(mainActor_, delegate().components().mainExecutor(), std::move(body));
    }

    std::vector<std::string> recorderLines() const { return log_.messagesStartingWith("[orvalen-recorder]"); }
    // Of the journal's lines that start with `prefix`, what follows it, in order.
    std::vector<std::string> journalEntries(const std::string& prefix) const {
        return entriesAfter(journal_, prefix);
    }
    // The statuses the menu was given, in order (each only when it changed).
    std::vector<std::string> menuStatuses() const { return journalEntries("MB setStatus "); }
    // The status the menu shows now.
    std::string shownStatus() const { return describe(surfaces_.tray->shown); }
    // The pause state of each capture, in display order.
    std::vector<bool> capturesPaused() {
        std::vector<bool> paused;
        for (const auto& capture : delegate().components().captures()) {
            paused.push_back(capture->isPaused());
        }
        return paused;
    }

    ::orvalen::testing::TemporaryHome home_;
    ::orvalen::testing::ScopedEnvironmentVariable pathFolders_;
    // Daemon mode and no model override unless a test says otherwise.
    ::orvalen::testing::ScopedEnvironmentVariable devMode_{"ORVALEN_DEV_MODE", std::nullopt};
    ::orvalen::testing::ScopedEnvironmentVariable modelOverride_{"ORVALEN_VLM_MODEL", std::nullopt};
    // The bridge and the entity extractor at the test's own priority (BridgeTestPriority.h).
    ::orvalen::testing::ScopedEnvironmentVariable launchQos_{::orvalen::testing::kBridgeLaunchQosVariable,
                                                             ::orvalen::testing::kBridgeAtTestPriority};
    ::orvalen::testing::XvfbServer xvfb_{"640x480x24"};
    ::orvalen::testing::ScopedLogCapture log_;
    Journal journal_;
    ::orvalen::testing::ManualMainActor mainActor_;  // outlives the delegate: work still posted ends there
    FakeApplication application_;
    FakeScreenCapturePermission permission_;
    RecordingSurfaces surfaces_;
    FakeScreenLockSignals lockSignals_;
    FakeSleepSignals sleepSignals_;
    std::function<std::unique_ptr<capture::ScreenCapture>()> openScreen_ = [this] {
        return std::make_unique<platform::XcbScreenCapture>(xvfb_.display());
    };
    std::vector<std::string> runtimeProgressTexts_;
    std::vector<setup::DownloadProgress> runtimeDownloadReports_;  // likewise, the download reports
    // The recorder's program: the query tool it installs lies beside it.
    std::filesystem::path executable_ = executablePath();
    bool standardInputIsTerminal_ = false;
    // A restart of the recorder's own that kept the user's pause.
    bool startsPaused_ = false;
    // Owned by the delegate; set when it makes them.
    ::orvalen::testing::ManualTaskClock* clock_ = nullptr;
    FakeScreenParametersSignals* screenParameters_ = nullptr;
    FakeRuntimeSetup* runtimeSetup_ = nullptr;
    std::unique_ptr<OrvalenRecorderDelegate> delegate_;  // last: goes first
};

}  // namespace orvalen::app::testing

// DelegateFakes.h: the application delegate's surroundings as its tests drive them. The tray, the
// view model, the window and the pipeline monitor record each call as one line of text in a
// shared journal, so a test reads exactly what the delegate did, and in which order; the
// application records terminate requests and keeps the signal handler; the permission answers as
// the test says; the lock, sleep and display-change sources deliver what the test fires; the
// runtime set-up answers when the test says.
#pragma once

#include <App/OrvalenRecorderDelegate.h>
#include <App/RecorderApplication.port.h>
#include <App/Surfaces/RecorderSurfaces.h>
#include <App/AnalysisStart/RuntimeSetup.port.h>
#include <Capture/ScreenCapture.port.h>
#include <Capture/ScreenCapturePermission.port.h>
#include <Capture/ScreenLockSignals.port.h>
#include <Capture/ScreenParametersSignals.port.h>
#include <Capture/SleepSignals.port.h>
#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <Setup/PythonSetup.h>
#include <Status/RecorderStateTexts.h>

#include <OrvalenFoundation/Environment.h>

#include <asio.hpp>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace orvalen::app::testing {

using Journal = std::vector<std::string>;

// Whether `wanted` appears in `lines` in this order (other lines may come between).
inline bool containsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const std::string& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Of the lines that start with `prefix`, what follows it, in order.
inline std::vector<std::string> entriesAfter(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
    std::vector<std::string> entries;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            entries.push_back(line.substr(prefix.size()));
        }
    }
    return entries;
}

inline std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

inline std::string describe(const status::TrayController::Status& status) {
    using Kind = status::TrayController::Status::Kind;
    switch (status.kind) {
        case Kind::degraded:
            return "degraded(" + status.message + ")";
        case Kind::error:
            return "error(" + status.message + ")";
        case Kind::setup:
            return "setup";
        case Kind::running:
            return "running";
        case Kind::paused:
            return "paused";
        case Kind::permissionNeeded:
            return "permissionNeeded";
    }
    return "?";
}

inline std::string describe(const status::TrayController::OnboardingMenuState& state) {
    using Kind = status::TrayController::OnboardingMenuState::Kind;
    switch (state.kind) {
        case Kind::none:
            return "none";
        case Kind::setupRequired:
            return "setupRequired";
        case Kind::warmingUp:
            return "warmingUp";
        case Kind::ready:
            return "ready";
        case Kind::dismissedRecovery:
            return std::string("dismissedRecovery(") + (state.canAskFirstQuestion ? "true" : "false") + ")";
    }
    return "?";
}

class RecordingTray final : public status::TrayController {
public:
    explicit RecordingTray(Journal& journal) : journal_(journal) {}
    void setStatus(const Status& status) override {
        journal_.push_back("MB setStatus " + describe(status));
        shown = status;
    }
    Status shown = Status::setup();  // the status shown now
    void setOnboardingMenuState(const OnboardingMenuState& state) override {
        journal_.push_back("MB setOnboardingMenuState " + describe(state));
    }
    // Kept; of it only the set-up's step is journalled, when it changes ("MB progress <step>", an
    // empty step once none is under way), so that the journal stays the start-up's order. The
    // Python row is kept each time it changes.
    void setRecorderState(const status::RecorderState& state) override {
        const std::optional<std::string> step = setupStep(state);
        if (step != (recorder ? setupStep(*recorder) : std::nullopt)) {
            journal_.push_back("MB progress " + step.value_or(""));
        }
        const std::string python = status::trayPythonRow(state);
        if (pythonRows.empty() || pythonRows.back() != python) {
            pythonRows.push_back(python);
        }
        recorder = state;
    }
    bool showsTrayIcon() const override { return trayIcon; }
    std::optional<status::RecorderState> recorder;
    std::vector<std::string> pythonRows;  // "Python: installing...", "Python: ready", ...
    bool trayIcon = true;                 // false: a desktop without a tray
    void setCLISyncStatus(const setup::CLISyncStatus&) override { journal_.push_back("MB setCLISyncStatus"); }
    void updateDisplayCount(std::int64_t count) override {
        journal_.push_back("MB updateDisplayCount " + std::to_string(count));
    }
    void startStatsTimer(store::FrameStore&, std::int64_t displayCount, BridgeProcessIdReader bridgeProcessId,
                         InferenceReadinessProbe inferenceReady) override {
        journal_.push_back("MB startStatsTimer " + std::to_string(displayCount));
        bridgeProcessIdReader = std::move(bridgeProcessId);
        inferenceReadinessProbe = std::move(inferenceReady);
    }

    // What the last startStatsTimer() was given, for the test to call as the timer would.
    BridgeProcessIdReader bridgeProcessIdReader;
    InferenceReadinessProbe inferenceReadinessProbe;

private:
    // The step of the runtime's set-up or repair under way, as the tray shows it.
    static std::optional<std::string> setupStep(const status::RecorderState& state) {
        using Preparation = status::RecorderState::Preparation;
        if (state.analysis != status::RecorderState::Analysis::preparing ||
            state.preparation == Preparation::pipelineStart) {
            return std::nullopt;
        }
        return state.analysisDetail;
    }

    Journal& journal_;
};

class RecordingPipelineMonitor final : public status::PipelineMonitor {
public:
    explicit RecordingPipelineMonitor(Journal& journal) : journal_(journal) {}
    void start(std::chrono::duration<double> interval) override {
        journal_.push_back("PM start " + std::to_string(interval.count()));
    }
    void stop() override { journal_.push_back("PM stop"); }
    std::optional<statusfiles::PipelineSnapshot> latestSnapshot() const override { return snapshot; }
    void setParts(const Parts&) override { journal_.push_back("PM setParts"); }
    // Kept, not journalled: the journal stays the start-up's order of calls.
    void setRecorderState(const status::RecorderState& state) override {
        analysisUnavailable = status::analysisUnavailableReason(state);
        capture = status::captureSection(state);
        recorder = state;
    }

    std::optional<statusfiles::PipelineSnapshot> snapshot;
    // What the status file would say of the last state given.
    std::optional<std::string> analysisUnavailable;
    statusfiles::PipelineSnapshot::CaptureSnapshot capture;
    std::optional<status::RecorderState> recorder;

private:
    Journal& journal_;
};

class RecordingViewModel final : public console::ConsoleViewModelPort {
public:
    explicit RecordingViewModel(Journal& journal) : journal_(journal) {}

    Navigation navigation() const override { return navigation_; }
    void setNavigation(Navigation navigation) override {
        navigation_ = navigation;
        journal_.push_back(std::string("VM setNavigation ") +
                           (navigation == Navigation::learn ? "learn" : "health"));
    }
    OnboardingOutcome onboardingOutcome() const override { return outcome; }
    OnboardingStage onboardingStage() const override { return OnboardingStage::warmingUp; }
    const std::optional<CachedFirstQuestionAnswer>& cachedFirstQuestionAnswer() const override {
        return answer;
    }
    void setCachedFirstQuestionAnswer(std::optional<CachedFirstQuestionAnswer> value) override {
        journal_.push_back("VM setCachedFirstQuestionAnswer " +
                           (value ? value->answer : std::string("<none>")));
        answer = std::move(value);
    }
    const std::string& firstQuestionPrompt() const override { return prompt; }
    bool shouldShowOnboardingShell() const override { return showsOnboardingShell; }

    // Kept, not journalled: the journal stays the start-up's order of calls.
    void setRecorderState(const status::RecorderState& state) override { recorder = state; }
    std::optional<status::RecorderState> recorder;
    // Kept, not journalled: the journal stays the start-up's order of calls.
    void setTrayAvailable(bool available) override { trayAvailable = available; }
    std::optional<bool> trayAvailable;
    void setCLISyncStatus(setup::CLISyncStatus) override { journal_.push_back("VM setCLISyncStatus"); }
    void resetTelemetry() override { journal_.push_back("VM resetTelemetry"); }
    void updateTelemetry(const status::StatsSnapshot& snapshot) override {
        journal_.push_back("VM updateTelemetry " + std::to_string(snapshot.displayCount));
    }
    void updatePipelineActivity(const std::optional<statusfiles::PipelineSnapshot>& snapshot) override {
        journal_.push_back(std::string("VM updatePipelineActivity ") + (snapshot ? "snapshot" : "none"));
    }
    void updateDisplayCountTelemetry(std::int64_t count) override {
        journal_.push_back("VM updateDisplayCountTelemetry " + std::to_string(count));
    }
    void setOnboardingWarmingUp(std::string_view text) override {
        journal_.push_back("VM setOnboardingWarmingUp " + std::string(text));
    }
    void setOnboardingSetupRequired(console::SetupRequiredReason reason) override {
        journal_.push_back(std::string("VM setOnboardingSetupRequired ") +
                           (reason == console::SetupRequiredReason::accessStillMissing ? "accessStillMissing"
                                                                                       : "accessMissing"));
    }
    // As the console does: the ready answer is kept as the cached one.
    void setOnboardingReady(std::optional<CachedFirstQuestionAnswer> ready) override {
        journal_.push_back("VM setOnboardingReady " + (ready ? ready->answer : std::string("<none>")));
        answer = std::move(ready);
    }
    void goToTrustConsoleAfterFirstAnswer() override {
        journal_.push_back("VM goToTrustConsoleAfterFirstAnswer");
    }
    void dismissOnboarding() override {
        journal_.push_back("VM dismissOnboarding");
        if (onDismissOnboarding) {
            onDismissOnboarding();
        }
    }
    void resetOnboardingForDebugging() override {
        journal_.push_back("VM resetOnboardingForDebugging");
        if (onResetOnboarding) {
            onResetOnboarding();
        }
    }
    void startFirstQuestion() override { journal_.push_back("VM startFirstQuestion"); }
    // As the console does: showing the first answer activates the onboarding.
    void finishFirstQuestion(std::string_view text, std::vector<FirstQuestionEvidenceItem>,
                             std::string_view) override {
        journal_.push_back("VM finishFirstQuestion " + std::string(text));
        outcome = OnboardingOutcome::activated;
    }
    void failFirstQuestion(std::string message) override {
        journal_.push_back("VM failFirstQuestion " + message);
    }
    void markFirstQuestionUnavailable(std::string message) override {
        journal_.push_back("VM markFirstQuestionUnavailable " + message);
    }
    void startCLIRepair() override { journal_.push_back("VM startCLIRepair"); }
    void finishCLIRepairSuccess(std::string message, std::optional<std::string> sudoCommand) override {
        journal_.push_back("VM finishCLIRepairSuccess " + message + " | " + sudoCommand.value_or("<none>"));
    }
    void finishCLIRepairFailure(std::string message) override {
        journal_.push_back("VM finishCLIRepairFailure " + message);
    }
    void refreshRecommendedSetup() override { journal_.push_back("VM refreshRecommendedSetup"); }

    OnboardingOutcome outcome = OnboardingOutcome::notCompleted;
    std::optional<CachedFirstQuestionAnswer> answer;
    std::string prompt;
    bool showsOnboardingShell = false;

private:
    Journal& journal_;
    Navigation navigation_ = Navigation::health;
};

class RecordingWindow final : public console::ConsoleWindowControllerPort {
public:
    explicit RecordingWindow(Journal& journal) : journal_(journal) {}
    void open() override { journal_.push_back("WC open"); }
    void openFirstRun() override { journal_.push_back("WC openFirstRun"); }

private:
    Journal& journal_;
};

class FakeApplication final : public RecorderApplication {
public:
    void terminate() override { ++terminateRequests; }
    void watchTerminationSignals(std::function<void(int)> handler) override { onSignal = std::move(handler); }
    void quitWithNotice(const std::string& title, const std::string& message,
                        const std::string& advice) override {
        notices.push_back(title + "\n" + message + "\n" + advice);
    }

    int terminateRequests = 0;
    std::vector<std::string> notices;  // each shown with its quit: title, message and advice, a line each
    std::function<void(int)> onSignal;
};

class FakeScreenCapturePermission final : public capture::ScreenCapturePermission {
public:
    explicit FakeScreenCapturePermission(Journal& journal) : journal_(journal) {}
    bool preflight() override {
        journal_.push_back(std::string("PERM preflight ") + (granted ? "granted" : "denied"));
        return granted;
    }
    void reset() override { journal_.push_back("PERM reset"); }
    void request() override { journal_.push_back("PERM request"); }
    void setOnGranted(std::function<void()> callback) override { onGranted = std::move(callback); }
    Answer answer() const override { return answerNow; }

    bool granted = true;
    std::function<void()> onGranted;  // what the desktop's dialog calls when the person allows
    Answer answerNow = Answer::none;  // the desktop's dialog: up, cancelled, or none (X11)

private:
    Journal& journal_;
};

// Lock and sleep sources that deliver what the test fires, as the D-Bus adapters deliver the
// desktop's signals on the main actor.
class FakeScreenLockSignals final : public capture::ScreenLockSignals {
public:
    void setHandler(std::function<void(capture::ScreenLockEvent)> newHandler) override {
        handler = std::move(newHandler);
    }
    void fire(capture::ScreenLockEvent event) const {
        if (handler) {
            handler(event);
        }
    }
    std::function<void(capture::ScreenLockEvent)> handler;
};

class FakeSleepSignals final : public capture::SleepSignals {
public:
    void setHandler(std::function<void(capture::SleepEvent)> newHandler) override {
        handler = std::move(newHandler);
    }
    void readyForSleep() override { ++readyCount; }
    void fire(capture::SleepEvent event) const {
        if (handler) {
            handler(event);
        }
    }
    std::function<void(capture::SleepEvent)> handler;
    int readyCount = 0;
};

class FakeScreenParametersSignals final : public capture::ScreenParametersSignals {
public:
    void setHandler(std::function<void()> newHandler) override { handler = std::move(newHandler); }
    std::function<void()> handler;
};

// The runtime set-up as the test plays it: each call reports `progress` texts, then waits until the
// test answers it (answerAssets(), failVenv(), ...; an answer given before the call is taken at
// once). Each answer serves one call: a later call (a repair's) waits for an answer of its own.
// Main actor only, like the delegate that calls it.
class FakeRuntimeSetup final : public RuntimeSetup {
public:
    asio::awaitable<setup::AssetMap> ensureAssets(const setup::AssetLock::Hold& hold,
                                                  setup::AssetProgress progress,
                                                  setup::DownloadProgressObserver downloads) override {
        calls.push_back(std::string("ensureAssets") + (hold.holds() ? " (lock held)" : " (lock NOT held)"));
        for (const std::string& text : progressTexts) {
            progress(text);
        }
        for (const setup::DownloadProgress& report : downloadReports) {
            downloads(report);
        }
        co_return co_await wait(assets_);
    }
    asio::awaitable<std::filesystem::path> ensureVenv(const setup::AssetLock::Hold& hold,
                                                      setup::AssetProgress progress) override {
        calls.push_back(std::string("ensureVenv") + (hold.holds() ? " (lock held)" : " (lock NOT held)"));
        for (const std::string& text : progressTexts) {
            progress(text);
        }
        co_return co_await wait(venv_);
    }
    // The real check in the test's home, with the system's folders the test gives (none: the
    // computer's own Python is not looked for).
    std::variant<std::filesystem::path, setup::PythonSetupError> checkPythonAvailable() override {
        return setup::PythonSetup::checkPythonAvailable(processEnvironment(), systemPythonFolders);
    }

    void answerAssets(setup::AssetMap assets) { answer(assets_, std::move(assets), nullptr); }
    void failAssets(std::exception_ptr error) { answer(assets_, {}, std::move(error)); }
    void answerVenv(std::filesystem::path python) { answer(venv_, std::move(python), nullptr); }
    void failVenv(std::exception_ptr error) { answer(venv_, {}, std::move(error)); }

    std::vector<std::string> progressTexts;
    std::vector<setup::DownloadProgress> downloadReports;  // given to ensureAssets after the texts
    std::vector<std::string> calls;
    std::vector<std::filesystem::path> systemPythonFolders;

private:
    struct Waiting {
        bool answered = false;
        std::function<void()> resume;  // set while a call waits
    };
    template <typename T>
    struct Answer : Waiting {
        std::optional<T> value;
        std::exception_ptr error;
    };

    template <typename T>
    static asio::awaitable<T> wait(Answer<T>& answer) {
        co_await untilAnswered(answer);
        Answer<T> taken = std::move(answer);
        answer = Answer<T>{};
        if (taken.error) {
            std::rethrow_exception(taken.error);
        }
        co_return std::move(*taken.value);
    }
    // Not a coroutine, so that the lambda's reference is to `waiting` itself.
    static asio::awaitable<void> untilAnswered(Waiting& waiting) {
        return asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&waiting](auto handler) {
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                waiting.resume = [held] {
                    asio::post(asio::get_associated_executor(*held), [held] { std::move (*held)(); });
                };
                if (waiting.answered) {
                    std::exchange(waiting.resume, nullptr)();
                }
            },
            asio::use_awaitable);
    }

    template <typename T>
    static void answer(Answer<T>& slot, T value, std::exception_ptr error) {
        if (error) {
            slot.error = std::move(error);
        } else {
            slot.value = std::move(value);
        }
        slot.answered = true;
        if (auto resume = std::exchange(slot.resume, nullptr)) {
            resume();
        }
    }

    Answer<setup::AssetMap> assets_;
    Answer<std::filesystem::path> venv_;
};

// The platform's parts for tests that never look at the pipeline: lock and sleep sources that stay
// silent, no screen to open, no display changes, and a runtime set-up that reports at once that the
// assets are missing, so the asset task ends and capture stays without analysis.
struct SilentPlatformParts {
    FakeScreenLockSignals lockSignals;
    FakeSleepSignals sleepSignals;

    RecorderPlatform platform(MainActor& mainActor, RecorderApplication& application,
                              capture::ScreenCapturePermission& permission) {
        return RecorderPlatform{
            mainActor,
            application,
            permission,
            posixProcessSpawner(),
            lockSignals,
            sleepSignals,
            []() -> std::unique_ptr<capture::ScreenCapture> {
                throw capture::CaptureError("no screen in this test");
            },
            [](const SurfaceServices&) { return std::make_unique<FakeScreenParametersSignals>(); },
            [](const SurfaceServices&) {
                auto setup = std::make_unique<FakeRuntimeSetup>();
                setup->failAssets(std::make_exception_ptr(std::runtime_error("no assets in this test")));
                setup->failVenv(std::make_exception_ptr(std::runtime_error("no assets in this test")));
                return setup;
            },
            {},  // no launcher entry
            false,
            nullptr,
        };
    }
};

// Surfaces that record into `journal`; `viewModel` and the others are reachable through the
// pointers filled in when the delegate makes them.
struct RecordingSurfaces {
    explicit RecordingSurfaces(Journal& journal) : journal_(journal) {}

    RecorderSurfaces make() {
        RecorderSurfaces surfaces;
        surfaces.viewModel = [this] {
            auto made = std::make_unique<RecordingViewModel>(journal_);
            viewModel = made.get();
            return made;
        };
        surfaces.tray = [this](const SurfaceServices&) {
            auto made = std::make_unique<RecordingTray>(journal_);
            tray = made.get();
            return made;
        };
        surfaces.windowController = [this](console::ConsoleViewModelPort&) {
            return std::make_unique<RecordingWindow>(journal_);
        };
        surfaces.pipelineMonitor = [this](const SurfaceServices&) {
            auto made = std::make_unique<RecordingPipelineMonitor>(journal_);
            pipelineMonitor = made.get();
            return made;
        };
        return surfaces;
    }

    RecordingViewModel* viewModel = nullptr;
    RecordingTray* tray = nullptr;
    RecordingPipelineMonitor* pipelineMonitor = nullptr;

private:
    Journal& journal_;
};

}  // namespace orvalen::app::testing

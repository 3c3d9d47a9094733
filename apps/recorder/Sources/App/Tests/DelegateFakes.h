// DelegateFakes.h: the application delegate's surroundings as its tests drive them. The menu bar,
// the view model, the window and the pipeline monitor record each call as one line of text in a
// shared journal, so a test reads exactly what the delegate did, and in which order; the
// application records terminate requests and keeps the signal handler; the permission answers as
// the test says.
#pragma once

#include <App/OrvalenRecorderDelegate.h>
#include <App/RecorderApplication.port.h>
#include <App/RecorderSurfaces.h>
#include <Capture/ScreenCapturePermission.port.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvalen::app::testing {

using Journal = std::vector<std::string>;

inline std::string describe(const status::MenuBarController::Status& status) {
    using Kind = status::MenuBarController::Status::Kind;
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

inline std::string describe(const status::MenuBarController::OnboardingMenuState& state) {
    using Kind = status::MenuBarController::OnboardingMenuState::Kind;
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

class RecordingMenuBar final : public status::MenuBarController {
public:
    explicit RecordingMenuBar(Journal& journal) : journal_(journal) {}
    void setStatus(const Status& status) override { journal_.push_back("MB setStatus " + describe(status)); }
    void setSetupProgress(std::string_view text) override {
        journal_.push_back("MB setSetupProgress " + std::string(text));
    }
    void setPythonStatus(std::string_view word) override {
        journal_.push_back("MB setPythonStatus " + std::string(word));
    }
    void setOnboardingMenuState(const OnboardingMenuState& state) override {
        journal_.push_back("MB setOnboardingMenuState " + describe(state));
    }
    void setCLISyncStatus(const setup::CLISyncStatus&) override { journal_.push_back("MB setCLISyncStatus"); }
    void updateDisplayCount(std::int64_t count) override {
        journal_.push_back("MB updateDisplayCount " + std::to_string(count));
    }
    void startStatsTimer(store::FrameStore&, std::int64_t, BridgeProcessIdReader, InferenceReadinessProbe) override {
        journal_.push_back("MB startStatsTimer");
    }

private:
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

    std::optional<statusfiles::PipelineSnapshot> snapshot;

private:
    Journal& journal_;
};

class RecordingViewModel final : public console::TrustCenterViewModelPort {
public:
    explicit RecordingViewModel(Journal& journal) : journal_(journal) {}

    Navigation navigation() const override { return navigation_; }
    void setNavigation(Navigation navigation) override {
        navigation_ = navigation;
        journal_.push_back(std::string("VM setNavigation ") + (navigation == Navigation::learn ? "learn" : "health"));
    }
    OnboardingOutcome onboardingOutcome() const override { return outcome; }
    OnboardingStage onboardingStage() const override { return OnboardingStage::warmingUp; }
    bool permissionGranted() const override { return permission; }
    const std::optional<CachedFirstQuestionAnswer>& cachedFirstQuestionAnswer() const override { return answer; }
    void setCachedFirstQuestionAnswer(std::optional<CachedFirstQuestionAnswer> value) override {
        journal_.push_back("VM setCachedFirstQuestionAnswer " +
                           (value ? value->answer : std::string("<none>")));
        answer = std::move(value);
    }
    const std::string& firstQuestionPrompt() const override { return prompt; }
    bool shouldShowOnboardingShell() const override { return showsOnboardingShell; }

    void setRunning(bool paused) override {
        journal_.push_back(std::string("VM setRunning ") + (paused ? "paused" : "recording"));
    }
    void setAnalysisDegraded(bool degraded) override {
        journal_.push_back(std::string("VM setAnalysisDegraded ") + (degraded ? "true" : "false"));
    }
    void setError(std::optional<std::string> message) override {
        journal_.push_back("VM setError " + message.value_or("<none>"));
    }
    void setPermissionNeeded() override { journal_.push_back("VM setPermissionNeeded"); }
    void setPermissionGranted() override { journal_.push_back("VM setPermissionGranted"); }
    void setSetupProgress(std::string_view text) override {
        journal_.push_back("VM setSetupProgress " + std::string(text));
    }
    void setPythonStatus(std::string_view word) override {
        journal_.push_back("VM setPythonStatus " + std::string(word));
    }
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
    void setOnboardingSetupRequired(std::string_view text) override {
        journal_.push_back("VM setOnboardingSetupRequired " + std::string(text));
    }
    // As the console does: the ready answer is kept as the cached one.
    void setOnboardingReady(std::optional<CachedFirstQuestionAnswer> ready) override {
        journal_.push_back("VM setOnboardingReady " + (ready ? ready->answer : std::string("<none>")));
        answer = std::move(ready);
    }
    void goToTrustConsoleAfterFirstAnswer() override { journal_.push_back("VM goToTrustConsoleAfterFirstAnswer"); }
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
    void finishCLIRepairSuccess(std::string, std::optional<std::string>) override {
        journal_.push_back("VM finishCLIRepairSuccess");
    }
    void finishCLIRepairFailure(std::string) override { journal_.push_back("VM finishCLIRepairFailure"); }
    void refreshRecommendedSetup() override { journal_.push_back("VM refreshRecommendedSetup"); }

    OnboardingOutcome outcome = OnboardingOutcome::notCompleted;
    bool permission = false;
    std::optional<CachedFirstQuestionAnswer> answer;
    std::string prompt;
    bool showsOnboardingShell = false;

private:
    Journal& journal_;
    Navigation navigation_ = Navigation::health;
};

class RecordingWindow final : public console::TrustCenterWindowControllerPort {
public:
    explicit RecordingWindow(Journal& journal) : journal_(journal) {}
    void open() override { journal_.push_back("WC open"); }

private:
    Journal& journal_;
};

class FakeApplication final : public RecorderApplication {
public:
    void terminate() override { ++terminateRequests; }
    void watchTerminationSignals(std::function<void(int)> handler) override { onSignal = std::move(handler); }

    int terminateRequests = 0;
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

    bool granted = true;

private:
    Journal& journal_;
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
        surfaces.menuBar = [this](const SurfaceServices&) {
            auto made = std::make_unique<RecordingMenuBar>(journal_);
            menuBar = made.get();
            return made;
        };
        surfaces.windowController = [this](console::TrustCenterViewModelPort&) {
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
    RecordingMenuBar* menuBar = nullptr;
    RecordingPipelineMonitor* pipelineMonitor = nullptr;

private:
    Journal& journal_;
};

}  // namespace orvalen::app::testing

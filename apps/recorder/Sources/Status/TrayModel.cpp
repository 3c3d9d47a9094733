// TrayModel.cpp: state changes redraw the whole menu; the statistics refresh runs as a main-actor
// coroutine that may wait for the readiness probe, so two refreshes can overlap when the probe is
// slower than the timer.
#include <Status/TrayModel.h>

#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>
#include <Language/ReplyText.h>
#include <Status/RecorderStateTexts.h>

#include <OrvalenFoundation/WhiteSpace.h>

#include <cstdio>

namespace orvalen::status {

namespace {

std::string countText(std::int64_t count) {
    return count < 0 ? "\u2014" : std::to_string(count);
}

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// A count the frame store could not give is unknown (-1), never a made-up 0.
std::int64_t countOrUnknown(const std::function<std::int64_t()>& count) {
    try {
        return count();
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

bool detectDeveloperMode(bool standardInputIsTerminal, const Environment& environment) {
    if (standardInputIsTerminal) {
        return true;
    }
    const auto value = settings::read(environment, settings::kDevMode);
    if (!value) {
        return false;
    }
    const std::string word = language::lowercased(trimWhiteSpace(*value));
    return !word.empty() && word != "0" && word != "false" && word != "no";
}

TrayModel::TrayModel(Dependencies dependencies, bool developerMode)
    : dependencies_(std::move(dependencies)),
      mainExecutor_(dependencies_.mainActor, asio::query(dependencies_.executor, asio::execution::context)),
      sampler_(dependencies_.processes, dependencies_.clock),
      alive_(std::make_shared<Alive>(Alive{this})),
      timer_(dependencies_.executor, dependencies_.clock, dependencies_.mainActor) {
    state_.developerMode = developerMode;
}

TrayModel::~TrayModel() {
    view_.reset();
    timer_.stop();
    alive_->model = nullptr;
}

void TrayModel::setView(std::unique_ptr<TrayView> view) {
    view_ = std::move(view);
    if (view_ != nullptr) {
        view_->showStatistics(rows_);
        view_->showStartAtLogin(dependencies_.loginItem.isEnabled());
    }
    redraw();
}

void TrayModel::setStatus(const Status& status) {
    state_.status = status;
    redraw();
}

void TrayModel::setRecorderState(const RecorderState& state) {
    state_.recorder = state;
    redraw();
}

void TrayModel::setOnboardingMenuState(const OnboardingMenuState& state) {
    state_.onboarding = state;
    redraw();
}

void TrayModel::setCLISyncStatus(const setup::CLISyncStatus& status) {
    cliSyncStatus_ = status;
}

void TrayModel::updateDisplayCount(std::int64_t count) {
    displayCount_ = count;
    if (state_.developerMode) {
        rows_.displays = "Recording \u2014 " + std::to_string(count) + " display(s)";
        if (view_ != nullptr) {
            view_->showStatistics(rows_);
        }
    }
}

void TrayModel::startStatsTimer(store::FrameStore& frameStore, std::int64_t displayCount,
                                BridgeProcessIdReader bridgeProcessId,
                                InferenceReadinessProbe inferenceReady) {
    updateDisplayCount(displayCount);
    source_ = {&frameStore, std::move(bridgeProcessId), std::move(inferenceReady)};
    timer_.stop();
    timer_.start(
        kStatisticsInterval,
        [this] { asio::co_spawn(mainExecutor_, refresh(alive_), LogUncaught{"MenuBarController"}); },
        capture::MainActorTimer::FirstFiring::atOnce);
}

asio::awaitable<void> TrayModel::refresh(std::shared_ptr<Alive> alive) {
    if (alive->model == nullptr) {
        co_return;
    }
    if (auto probe = alive->model->source_.inferenceReady) {
        // Its answer comes back as the recorder's state, which the Python row follows.
        co_await probe();
        if (alive->model == nullptr) {
            co_return;
        }
    }
    TrayModel& model = *alive->model;
    store::FrameStore& frames = *model.source_.frameStore;
    const std::int64_t total = countOrUnknown([&frames] { return frames.totalFrameCount(); });
    const std::int64_t pending = countOrUnknown([&frames] { return frames.pendingFrameCount(); });

    if (++model.statsTickCount_ >= kRefreshesPerCheckpoint) {
        model.statsTickCount_ = 0;
        try {
            frames.walCheckpoint();
        } catch (const std::exception& error) {
            log(std::string("[MenuBarController] WAL checkpoint failed: ") + error.what());
        }
    }

    const std::uint64_t recorderBytes = model.sampler_.selfProcessRSS();
    const std::int32_t bridgeId = model.source_.bridgeProcessId ? model.source_.bridgeProcessId() : 0;
    const BridgeProcessSample bridge = model.sampler_.bridgeProcessRSS(bridgeId);
    model.fillStatistics(total, pending, bridge, recorderBytes);
}

void TrayModel::fillStatistics(std::int64_t total, std::int64_t pending, const BridgeProcessSample& bridge,
                               std::uint64_t recorderBytes) {
    const std::int64_t analyzed =
        (total < 0 || pending < 0) ? -1 : std::max<std::int64_t>(total - pending, 0);
    const double recorderGB = gigabytes(recorderBytes);
    const double bridgeGB = gigabytes(bridge.rssBytes);
    const double totalGB = recorderGB + bridgeGB;

    if (state_.developerMode) {
        rows_.displays = "Recording \u2014 " + std::to_string(displayCount_) + " display(s)";
        rows_.frames = "Frames: " + countText(total) + " captured \u00B7 " + countText(analyzed) +
                       " analyzed \u00B7 " + countText(pending) + " pending";
        rows_.resources = "RAM: " + oneDecimal(totalGB) + " GB (rec " + oneDecimal(recorderGB) +
                          " + bridge " + oneDecimal(bridgeGB) + ")  CPU: " + oneDecimal(bridge.cpuPct) + "%";
        rows_.python = trayPythonRow(state_.recorder);
        rows_.cliSync = "CLI sync: " + std::string(describeCLISync(cliSyncStatus_));
        if (view_ != nullptr) {
            view_->showStatistics(rows_);
        }
    }
    if (onStatsUpdated) {
        onStatsUpdated(StatsSnapshot{displayCount_, total, analyzed, pending, totalGB, recorderGB, bridgeGB,
                                     bridge.cpuPct, trayPythonRow(state_.recorder), cliSyncStatus_});
    }
}

void TrayModel::trayIconShown() {
    if (onTrayIconShown) {
        onTrayIconShown();
    }
}

void TrayModel::choose(TrayMenuItem item) {
    const auto call = [](const std::function<void()>& action) {
        if (action) {
            action();
        }
    };
    switch (item) {
        case TrayMenuItem::askFirstQuestion:
            return call(onAskFirstQuestion);
        case TrayMenuItem::skipFirstQuestion:
            return call(onSkipOnboarding);
        case TrayMenuItem::agentMemory:
            return call(onOpenLearningCenter);
        case TrayMenuItem::openWindow:
            return call(onOpenWindow);
        case TrayMenuItem::relaunch:
            return call(onRelaunch);
        case TrayMenuItem::askForAccess:
            return call(onAskForAccess);
        case TrayMenuItem::chooseMonitors:
            return call(onChooseMonitors);
        case TrayMenuItem::repairPython:
            return call(onRepairPython);
        case TrayMenuItem::resetOnboarding:
            return call(onResetOnboarding);
        case TrayMenuItem::pauseResume:
            return togglePause();
        case TrayMenuItem::startAtLogin:
            return toggleStartAtLogin();
        case TrayMenuItem::quit:
            return call(dependencies_.quitApplication);
    }
}

void TrayModel::togglePause() {
    if (!pauseItemEnabled(state_.recorder)) {
        return;
    }
    // The recorder answers with its new state, which the item's title then follows.
    if (onPauseResume) {
        const std::function<void(bool)> handler = onPauseResume;  // it may replace itself
        handler(!state_.recorder.holds(NotRecordingReason::user));
    }
}

void TrayModel::toggleStartAtLogin() {
    LoginItem& loginItem = dependencies_.loginItem;
    try {
        if (loginItem.isEnabled()) {
            loginItem.disable();
        } else {
            loginItem.enable();
        }
    } catch (const LoginItemError&) {
        // The check mark below shows the state as it really is.
    }
    if (view_ != nullptr) {
        view_->showStartAtLogin(loginItem.isEnabled());
    }
}

TrayPresentation TrayModel::presentation() const {
    TrayState state = state_;
    state.canOpenWindow = static_cast<bool>(onOpenWindow);
    state.canAskFirstQuestion = static_cast<bool>(onAskFirstQuestion);
    state.canSkipOnboarding = static_cast<bool>(onSkipOnboarding);
    state.canOpenLearningCenter = static_cast<bool>(onOpenLearningCenter);
    return presentTray(state);
}

void TrayModel::redraw() {
    if (view_ != nullptr) {
        view_->show(presentation());
    }
}

}  // namespace orvalen::status

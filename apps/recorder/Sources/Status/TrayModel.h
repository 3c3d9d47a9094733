// TrayModel.h: the recorder's tray menu without the tray: it keeps what the delegate tells it
// (status, the recorder's state, onboarding state, query-tool sync, display count), derives the
// menu's look (TrayPresentation) and hands it to its view after every change, runs the menu's
// actions, and counts the statistics every 5 seconds while the pipeline runs.
//
// A statistics refresh: asks the readiness probe (whose answer comes back as the recorder's state),
// counts total and pending frames (a failed count is unknown, -1), checkpoints the database log on
// every sixth refresh, samples the recorder's and the bridge's memory and the bridge's processor use
// with its own sampler, fills the developer rows (the Python row from the recorder's state) and hands
// a StatsSnapshot to onStatsUpdated.
//
// The pause item toggles the user's own pause as the recorder's state tells it: its title follows
// that pause ("Resume Recording" while it holds), not the other reasons, so a backpressure pause that
// ends while the user's pause still holds leaves the item offering to resume. It can be chosen
// whenever recording has not stopped for an error.
//
// Main actor only; the timer fires there and each refresh is a coroutine there.
#pragma once

#include <Capture/MainActorTimer.h>
#include <Foundation/MainActorExecutor.h>
#include <Status/LoginItem.port.h>
#include <Status/ProcessSampler.h>
#include <Status/TrayController.port.h>
#include <Status/TrayPresentation.h>
#include <Status/TrayView.port.h>

#include <OrvalenFoundation/Environment.h>

#include <chrono>
#include <memory>

namespace orvalen::status {

// Developer mode: standard input is a terminal, or ORVALEN_DEV_MODE is set to a value that is not
// empty, "0", "false" or "no" (trimmed, any case).
bool detectDeveloperMode(bool standardInputIsTerminal, const Environment& environment);

class TrayModel final : public TrayController, public TrayActions {
public:
    static constexpr std::chrono::seconds kStatisticsInterval{5};
    static constexpr int kRefreshesPerCheckpoint = 6;

    struct Dependencies {
        Executor executor;  // the runtime's pool; the timer sleeps there
        TaskClock& clock;
        MainActor& mainActor;
        ProcessUsageReader& processes;
        LoginItem& loginItem;
        std::function<void()> quitApplication;
    };

    // Everything in `dependencies` outlives the io_context of its executor.
    TrayModel(Dependencies dependencies, bool developerMode);
    ~TrayModel() override;

    // The view is drawn at once and after every change from then on; the model owns it and destroys
    // it first.
    void setView(std::unique_ptr<TrayView> view);

    void setStatus(const Status& status) override;
    void setRecorderState(const RecorderState& state) override;
    bool showsTrayIcon() const override { return view_ && view_->showsTrayIcon(); }
    void setOnboardingMenuState(const OnboardingMenuState& state) override;
    void setCLISyncStatus(const setup::CLISyncStatus& status) override;
    void updateDisplayCount(std::int64_t count) override;
    void startStatsTimer(store::FrameStore& frameStore, std::int64_t displayCount,
                         BridgeProcessIdReader bridgeProcessId,
                         InferenceReadinessProbe inferenceReady) override;

    void choose(TrayMenuItem item) override;
    void menuWillOpen() override { redraw(); }
    void trayIconShown() override;

    TrayPresentation presentation() const;
    const TrayStatisticsRows& statisticsRows() const { return rows_; }
    const Status& status() const { return state_.status; }

private:
    struct StatsSource {
        store::FrameStore* frameStore = nullptr;
        BridgeProcessIdReader bridgeProcessId;
        InferenceReadinessProbe inferenceReady;
    };
    // Shared with refreshes under way, which end quietly once the model is gone.
    struct Alive {
        TrayModel* model;
    };
    static asio::awaitable<void> refresh(std::shared_ptr<Alive> alive);
    void fillStatistics(std::int64_t total, std::int64_t pending, const BridgeProcessSample& bridge,
                        std::uint64_t recorderBytes);
    void redraw();
    void togglePause();
    void toggleStartAtLogin();

    Dependencies dependencies_;
    MainActorExecutor mainExecutor_;
    TrayState state_;
    std::int64_t displayCount_ = 0;
    setup::CLISyncStatus cliSyncStatus_ = setup::CLISyncStatus::inSync();
    TrayStatisticsRows rows_;
    int statsTickCount_ = 0;  // refreshes since the last checkpoint; counts across timer restarts
    ProcessSampler sampler_;  // the menu's own, apart from the pipeline monitor's
    StatsSource source_;
    std::shared_ptr<Alive> alive_;
    capture::MainActorTimer timer_;
    std::unique_ptr<TrayView> view_;  // last: gone before anything it could call back into
};

}  // namespace orvalen::status

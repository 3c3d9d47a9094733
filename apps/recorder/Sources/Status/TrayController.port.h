// TrayController.port.h: the recorder's status item and its menu, as the application delegate
// drives it. The delegate makes one at launch, keeps it until quit, gives it the recorder's status
// and state (RecorderState: the set-up's progress, the model, a repair and its outcome are in it),
// the onboarding state and the query tool's sync status, and connects the menu's actions through
// the callbacks below. On Linux the item is a tray
// icon with a menu (the Qt adapter in Platform/); tests use a recording fake.
//
// Main thread only: every operation and every callback runs there. A callback that is not set
// leaves its menu action without effect (the open-window item stays disabled until onOpenWindow is
// set).
#pragma once

#include <Status/RecorderState.h>
#include <Status/StatsSnapshot.h>
#include <Setup/CLIInstaller.h>
#include <Store/FrameStore.port.h>

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvalen::status {

class TrayController {
public:
    // The recorder's state as the menu shows it; degraded and error carry the text the menu shows.
    struct Status {
        enum class Kind { degraded, error, setup, running, paused, permissionNeeded };
        Kind kind = Kind::setup;
        std::string message;  // degraded and error only

        static Status degraded(std::string message) { return {Kind::degraded, std::move(message)}; }
        static Status error(std::string message) { return {Kind::error, std::move(message)}; }
        static Status setup() { return {Kind::setup, {}}; }
        static Status running() { return {Kind::running, {}}; }
        static Status paused() { return {Kind::paused, {}}; }
        static Status permissionNeeded() { return {Kind::permissionNeeded, {}}; }
        friend bool operator==(const Status&, const Status&) = default;
    };

    // Where the first-run onboarding stands, as the menu's onboarding rows show it.
    struct OnboardingMenuState {
        enum class Kind { none, setupRequired, warmingUp, ready, dismissedRecovery };
        Kind kind = Kind::none;
        bool canAskFirstQuestion = false;  // dismissedRecovery only

        static OnboardingMenuState none() { return {Kind::none, false}; }
        static OnboardingMenuState setupRequired() { return {Kind::setupRequired, false}; }
        static OnboardingMenuState warmingUp() { return {Kind::warmingUp, false}; }
        static OnboardingMenuState ready() { return {Kind::ready, false}; }
        static OnboardingMenuState dismissedRecovery(bool canAskFirstQuestion) {
            return {Kind::dismissedRecovery, canAskFirstQuestion};
        }
        friend bool operator==(const OnboardingMenuState&, const OnboardingMenuState&) = default;
    };

    // Reads the bridge's process id (below 1: no bridge running).
    using BridgeProcessIdReader = std::function<std::int32_t()>;
    // Asks whether the model is ready to answer; asked on the main thread, may await an actor. What
    // it finds reaches the menu with the recorder's state (a worker that answers again ends a
    // degraded state there), not through its answer.
    using InferenceReadinessProbe = std::function<asio::awaitable<bool>()>;

    virtual ~TrayController() = default;

    // Stores the status and refreshes the icon, the rows and the item titles; the relaunch item is
    // shown only while the status is permissionNeeded.
    virtual void setStatus(const Status& status) = 0;
    // What the recorder records and why not, and how analysis goes: the rows, the tooltip, the
    // Python row, the pause item's title and the items that mend a missing access, a lost stream or
    // the Python environment (where a repair helps) follow it.
    virtual void setRecorderState(const RecorderState& state) = 0;
    virtual void setOnboardingMenuState(const OnboardingMenuState& state) = 0;
    // Whether the menu lives in a tray icon; without a tray the recorder opens its window instead.
    // A tray host that appears later gets the icon, and onTrayIconShown says so.
    virtual bool showsTrayIcon() const = 0;
    virtual void setCLISyncStatus(const setup::CLISyncStatus& status) = 0;
    virtual void updateDisplayCount(std::int64_t count) = 0;
    // Counts frames in `frameStore` every 5 seconds (and once at once) while the controller lives,
    // replacing any earlier timer; each count is handed to onStatsUpdated. `frameStore` outlives
    // the controller's timer.
    virtual void startStatsTimer(store::FrameStore& frameStore, std::int64_t displayCount,
                                 BridgeProcessIdReader bridgeProcessId,
                                 InferenceReadinessProbe inferenceReady) = 0;

    // The menu's actions.
    std::function<void()> onOpenWindow;
    std::function<void()> onRepairPython;
    std::function<void()> onRelaunch;
    // Asks for screen capture access again (the desktop's dialog, or a new check where there is none).
    std::function<void()> onAskForAccess;
    // Shows the desktop's screen sharing dialog to choose the monitors to record anew.
    std::function<void()> onChooseMonitors;
    std::function<void()> onAskFirstQuestion;
    std::function<void()> onSkipOnboarding;
    std::function<void()> onOpenLearningCenter;
    std::function<void()> onResetOnboarding;
    std::function<void(const StatsSnapshot&)> onStatsUpdated;
    // The tray icon was made after the start, for a tray host that appeared since.
    std::function<void()> onTrayIconShown;
    // true: pause; false: resume: the user's own pause. The pause item calls it whenever recording
    // has not stopped for an error, with the opposite of the user's pause in the recorder's state.
    std::function<void(bool pause)> onPauseResume;
};

}  // namespace orvalen::status

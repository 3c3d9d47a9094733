// HealthPagePresenter.h: what the Health page derives from the view model, without widgets: the
// overall pill, which action cards show, the status cards' tones and texts, the telemetry note and
// the command-line card. Recomputed from the view model at every draw; nothing is cached. Texts use
// this desktop's places ("your desktop's settings", "screen capture access", "this computer").
// Main thread.
#pragma once

#include <ConsolePages/ConsoleViewModel.h>
#include <ConsolePages/StatusTone.h>

#include <optional>
#include <string>
#include <utility>

namespace orvalen::console {

struct HealthPageState {
    // "Needs attention", "Action needed", "Python repair", "Analysis unavailable", "CLI out of sync",
    // "Healthy".
    std::string overallLabel;
    StatusTone overallTone;

    // The "Action needed" section and its cards, in this order.
    bool needsAction;
    bool showsPermissionSettingsCard;  // StatusCard "Permissions": the user acts in the desktop's settings
    bool showsRelaunchCard;            // ActionCard "Relaunch Orvalen to finish enabling capture"
    bool showsPythonRepairCard;
    // The "Analysis" card's reason: analysis cannot run, and no button here would help; its value
    // (what is missing: the runtime files or a model that fits); and what follows the reason: what
    // recording does meanwhile, as the recorder's state says it, and what to do.
    std::optional<std::string> analysisUnavailableReason;
    std::string analysisUnavailableTitle;
    std::string analysisUnavailableDetail;
    bool showsCLIOutOfSyncCard;
    // The "Recent error" card's value: the problem that holds recording (ConsoleViewModel::
    // recordingProblem()).
    std::optional<std::string> recentError;

    // Screen capture access is missing: a card that asks again (the desktop's dialog, or a new check).
    bool showsAccessCard;
    std::string accessCardTitle;
    std::string accessCardDetail;
    std::string accessButtonTitle;

    // A monitor is not recorded: a card that offers to choose the monitors again.
    bool showsMonitorsCard;
    std::string monitorsCardTitle;
    std::string monitorsCardDetail;

    // "Current status": the Recording and Analysis cards say the recorder's state.
    std::string recordingValue;
    std::string recordingDetail;
    StatusTone recordingTone;
    std::string analysisValue;
    std::string analysisDetail;
    StatusTone analysisTone;
    // While a runtime file downloads: the "Runtime files" card's value ("Downloading <id>") and
    // detail (how far it has come: bytes, rate, time left).
    std::optional<std::pair<std::string, std::string>> runtimeDownload;
    std::string permissionValue;
    StatusTone permissionTone;
    std::string permissionDetail;

    bool showsLearningNudge;
    std::string telemetryFreshness;  // "Waiting…" or "Updated <time>"

    // "Recommended setup".
    bool showsRecommendedSetup;
    bool showsAgentSkillCard;
    bool showsStartAtLoginCard;
    StatusTone cliCardTone;
    std::string cliReachability;  // "Reachable" / "Not on PATH yet" / "Not reachable"
    StatusTone cliReachabilityTone;
    std::string cliDetail;
    std::string repairButtonTitle;  // "Reinstall CLI" / "Reinstalling CLI…"
    bool repairButtonEnabled;
    bool showsRepairProgress;                // the small indicator and "Repair in progress…"
    std::optional<StatusTone> feedbackTone;  // with a feedback message: critical or good
};

HealthPageState healthPageState(const ConsoleViewModel& viewModel);

}  // namespace orvalen::console

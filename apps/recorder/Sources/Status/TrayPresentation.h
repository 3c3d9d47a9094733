// TrayPresentation.h: what the recorder's tray menu shows for a given state, as plain values:
// the status and detail rows, which items are shown and enabled under which titles, and the badge
// drawn on the icon. Pure functions; TrayModel keeps the state and hands the result to the
// tray (TrayView). A figure or state that is not known is shown as the em dash "—".
#pragma once

#include <Setup/CLIInstaller.h>
#include <Status/RecorderState.h>
#include <Status/TrayController.port.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvalen::status {

// The badge on the tray icon.
enum class TrayBadge { running, paused, degraded, attention, warmingUp, ready };

// "in sync", "OUT OF SYNC", "missing installed", "missing bundled".
std::string_view describeCLISync(const setup::CLISyncStatus& status);

// Everything the menu's look depends on.
struct TrayState {
    TrayController::Status status = TrayController::Status::setup();
    // What the recorder records and why not: the rows and the tooltip say it.
    RecorderState recorder;
    TrayController::OnboardingMenuState onboarding = TrayController::OnboardingMenuState::none();
    bool developerMode = false;
    // Which actions have a callback; an item whose action has none stays disabled.
    bool canOpenWindow = false;
    bool canAskFirstQuestion = false;
    bool canSkipOnboarding = false;
    bool canOpenLearningCenter = false;
};

struct MenuItemLook {
    std::string title;
    bool visible = false;
    bool enabled = false;
    friend bool operator==(const MenuItemLook&, const MenuItemLook&) = default;
};

struct TrayPresentation {
    std::string title;    // "Orvalen", "Orvalen [DEV]"
    std::string tooltip;  // "Orvalen: <status row>", then the detail row on a line of its own
    std::string statusRow;
    std::optional<std::string> detailRow;  // hidden when absent
    MenuItemLook askFirstQuestion;
    MenuItemLook skipFirstQuestion;
    MenuItemLook agentMemory;
    MenuItemLook openWindow;
    MenuItemLook relaunch;
    MenuItemLook askForAccess;
    MenuItemLook chooseMonitors;  // while a monitor is not recorded
    MenuItemLook repairPython;    // while a repair of the Python environment helps
    MenuItemLook pauseResume;
    bool debugSectionVisible = false;  // the separator, the "Debug" submenu, its reset item and rows
    TrayBadge badge = TrayBadge::attention;
    friend bool operator==(const TrayPresentation&, const TrayPresentation&) = default;
};

TrayPresentation presentTray(const TrayState& state);

// Whether the pause item can be chosen: whenever recording has not stopped for an error.
bool pauseItemEnabled(const RecorderState& state);

inline constexpr std::string_view kPauseRecordingTitle = "\u23F8  Pause Recording";
inline constexpr std::string_view kResumeRecordingTitle = "\u25B6  Resume Recording";

}  // namespace orvalen::status

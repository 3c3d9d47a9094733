// RecorderStateTexts.h: the recorder's state (RecorderState) in the words of each surface that shows
// it: the tray's status and detail rows and its tooltip, Health's Recording, Analysis and
// Permissions cards, the first-run page's readiness rows and tray preview, and the log's state line.
// One table per surface, all from the same value, so they never disagree. Pure; any thread.
#pragma once

#include <Status/RecorderState.h>

#include <optional>
#include <string>

namespace orvalen::status {

// How a text should stand out; the console maps it to its tones.
enum class TextEmphasis { good, warning, critical, neutral };

// The tray's two rows, as the menu shows them under its title, and the icon's tooltip.
struct TrayStateWords {
    std::string status;
    std::optional<std::string> detail;  // at most kTrayDetailLength characters
    std::string tooltip;
    friend bool operator==(const TrayStateWords&, const TrayStateWords&) = default;
};

// Longer texts are cut at a word with "…": the menu grows as wide as its widest row.
inline constexpr std::size_t kTrayDetailLength = 64;

TrayStateWords trayWords(const RecorderState& state);

// The tray's Python row, in its debug section and in the statistics it hands the console: "Python: "
// and how the managed Python stands: "installing..." while the runtime files and the environment
// are set up, "repairing..." during a repair, "loading" while the model loads, "ready" (also where
// no model fits this computer), and "error" while analysis does not run for want of the runtime
// files or the environment, the model has stopped, or a repair failed (the menu offers a repair
// where one helps: RecorderState::repairHelps); "Python: —" before anything is known.
std::string trayPythonRow(const RecorderState& state);

// One of Health's status cards.
struct StateCardWords {
    std::string value;
    std::string detail;
    TextEmphasis emphasis = TextEmphasis::neutral;
    friend bool operator==(const StateCardWords&, const StateCardWords&) = default;
};

StateCardWords recordingCardWords(const RecorderState& state);
StateCardWords analysisCardWords(const RecorderState& state);
// None before the recorder knows whether it has access (the console's own check speaks then).
std::optional<StateCardWords> permissionCardWords(const RecorderState& state);

// A readiness row of the first-run page.
struct StateRowWords {
    std::string text;
    TextEmphasis emphasis = TextEmphasis::neutral;
    friend bool operator==(const StateRowWords&, const StateRowWords&) = default;
};

StateRowWords captureRowWords(const RecorderState& state);
StateRowWords analysisRowWords(const RecorderState& state);

// "HDMI-A-1 is not recorded", "DP-1 and DP-2 are not recorded"; where it cannot be told which they
// are, "1 monitor is not recorded", "2 monitors are not recorded"; none while every monitor is.
std::optional<std::string> monitorsNotRecordedText(const RecorderState& state);
// The connectors of the monitors not recorded, "DP-1, DP-2 and HDMI-A-1"; none while every monitor
// is, or where it cannot be told which they are.
std::optional<std::string> monitorsNotRecordedNames(const RecorderState& state);

// What the Trust Console names as the problem that needs the person, while one holds: the error
// that stops recording, why no display can be captured, a full disk. Missing access is not among
// them: its own cards say it. None while none holds.
std::optional<std::string> recordingProblemText(const RecorderState& state);
inline constexpr const char* kDiskFullMessage = "The disk of ~/.orvalen is full: free some room on it";

// What recording does while analysis cannot run, as the first-run page and Health say it: it goes
// on until too many frames wait and then pauses, or it has paused for them, or nothing is recorded
// now for another reason (named by the page's own rows), or it has stopped. Never a promise that
// recording goes on while it does not.
std::string recordingWithoutAnalysisText(const RecorderState& state);

// "[RecorderState] recording; analysis ready", "[RecorderState] recording (HDMI-A-1 not recorded);
// analysis ready", "[RecorderState] paused (user, screenLock); analysis unavailable (<why>)":
// logged when the state changes.
std::string stateLogLine(const RecorderState& state);

// `text` cut at the last space before `length` characters (UTF-8 aware), with "…", when longer.
std::string shortened(const std::string& text, std::size_t length);

}  // namespace orvalen::status

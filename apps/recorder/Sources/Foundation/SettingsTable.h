// SettingsTable.h: the one table of the recorder's settings (the variables of ~/.orvalen/.env and
// the environment): each one's name, kind, default, range, unit and a line of help. The parts that
// read a setting read it through its entry here, and the Settings page shows and writes from the
// same entry, so the page shows the value the recorder will use. The README's settings table says
// the same for the person who runs the recorder; SettingsTableTests holds the two together (every
// row the same name, default and range), so a setting added here needs its README row too.
//
// A numeric setting is read by read(): a missing, empty or malformed value gives the default, and so
// does one outside its range (logged, Foundation/BoundedSetting.h). inspect() says the same without
// the log line, and why: for a page that shows what the recorder makes of a value. Any thread.
#pragma once

#include <Foundation/BoundedSetting.h>
#include <OrvalenFoundation/Environment.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvalen::settings {

// A decimal integer ("+" or "-" allowed, nothing else) within its range.
struct IntegerSetting {
    const char* name;
    std::int64_t defaultValue;
    IntegerRange range;
};

// A decimal number ("30", "2.5", "1e3") within its range; "inf" and "nan" lie outside every range.
struct NumberSetting {
    const char* name;
    double defaultValue;
    NumberRange range;
};

// Any other setting: its text, read by the part that owns it as its table row says. Its default,
// where that is one text (a path, an address), is here and nowhere else; where the part works it out
// (a file beside the program, the manifest's address), the row says it in words.
struct TextSetting {
    const char* name;
    const char* defaultValue = nullptr;
};

// Capture (Capture/StreamCaptureSettings).
// A 64-bit hash distance of 64 is never exceeded: no frame after the first would count as changed.
inline constexpr IntegerSetting kPHashThreshold{"ORVALEN_PHASH_THRESHOLD", 4, {0, 63}};
// Changes a minute; 0 as the release mark would never end throttling once it began.
inline constexpr IntegerSetting kChurnThreshold{"ORVALEN_CHURN_THRESHOLD", 20, {1, 3600}};
inline constexpr IntegerSetting kChurnReleaseThreshold{"ORVALEN_CHURN_RELEASE_THRESHOLD", 5, {1, 3600}};
// Seconds between frames kept while throttled: at most an hour.
inline constexpr NumberSetting kChurnThrottleInterval{"ORVALEN_CHURN_THROTTLE_INTERVAL", 30, {1, 3600}};
// How a small change waits (Capture/SmallChangePacing.h), in seconds: still for the settle time, then
// kept once the spacing has passed since the display's last kept frame, or after the longest wait.
// A settle time and spacing of 0 keep a small change at once; a longest wait of 0 would too.
inline constexpr NumberSetting kSmallChangeSettle{"ORVALEN_SMALL_CHANGE_SETTLE", 5, {0, 600}};
inline constexpr NumberSetting kSmallChangeSpacing{"ORVALEN_SMALL_CHANGE_SPACING", 30, {0, 3600}};
inline constexpr NumberSetting kSmallChangeLongestWait{"ORVALEN_SMALL_CHANGE_LONGEST_WAIT", 60, {1, 3600}};
inline constexpr TextSetting kDebugPHash{"ORVALEN_DEBUG_PHASH"};  // exactly "true"
// Frames waiting for analysis (App/Pauses/CaptureWatermarks): a high mark of 0 or less would pause capture
// for good.
inline constexpr IntegerSetting kCaptureHighWater{"ORVALEN_CAPTURE_HIGH_WATER", 500, {1, 1'000'000}};
inline constexpr IntegerSetting kCaptureLowWater{"ORVALEN_CAPTURE_LOW_WATER", 100, {0, 1'000'000}};

// Analysis (Analysis/FrameAnalyzer, Analysis/InferenceQueue).
inline constexpr IntegerSetting kAnalyzeBatchSize{"ORVALEN_ANALYZE_BATCH_SIZE", 5, {1, 1000}};
// 0 or less would starve frame analysis.
inline constexpr IntegerSetting kQueueRealtimeStreak{"ORVALEN_QUEUE_REALTIME_STREAK", 10, {1, 1000}};

// The model bridge (Bridge/).
inline constexpr TextSetting kVlmModel{"ORVALEN_VLM_MODEL"};
// The bridge refuses a request's maxTokens outside the same range.
inline constexpr IntegerSetting kVlmMaxTokens{"ORVALEN_VLM_MAX_TOKENS", 2000, {1, 32768}};
// Zero or less would time every request (and every health ping) out at once.
inline constexpr NumberSetting kVlmTimeout{"ORVALEN_VLM_TIMEOUT", 180, {0.1, 86400}};
inline constexpr TextSetting kMlxRecorderSocket{"ORVALEN_MLX_RECORDER_SOCKET"};
inline constexpr TextSetting kBridgePath{"ORVALEN_BRIDGE_PATH"};
inline constexpr TextSetting kBridgeResolvePythonSymlinks{"ORVALEN_BRIDGE_RESOLVE_PYTHON_SYMLINKS"};
inline constexpr TextSetting kBridgeSanitizeEnv{"ORVALEN_BRIDGE_SANITIZE_ENV"};
inline constexpr TextSetting kBridgeLaunchQoS{"ORVALEN_BRIDGE_LAUNCH_QOS"};

// Runtime files and installers (Setup/, Store/).
inline constexpr TextSetting kAssetManifest{"ORVALEN_ASSET_MANIFEST"};
inline constexpr TextSetting kAssetBaseURL{"ORVALEN_ASSET_BASE_URL"};
inline constexpr TextSetting kPythonArchiveURL{"ORVALEN_PYTHON_ARCHIVE_URL"};
inline constexpr TextSetting kPythonArchiveSHA256{"ORVALEN_PYTHON_ARCHIVE_SHA256"};
inline constexpr TextSetting kMigrationsPath{"ORVALEN_MIGRATIONS_PATH"};
inline constexpr TextSetting kCLIPath{"ORVALEN_CLI_PATH"};
inline constexpr TextSetting kSkillPath{"ORVALEN_SKILL_PATH"};
// A value of only blanks gives the default too.
inline constexpr TextSetting kPathFolders{"ORVALEN_PATH_FOLDERS", "~/.local/bin:/usr/local/bin"};

// Support, the older installation's service, developer switches.
inline constexpr TextSetting kSupportURL{"ORVALEN_SUPPORT_URL"};
inline constexpr TextSetting kPublicIssuesURL{"ORVALEN_PUBLIC_ISSUES_URL",
                                              "https://github.com/orvalen/orvalen/issues/new"};
inline constexpr TextSetting kSystemctlPath{"ORVALEN_SYSTEMCTL_PATH", "/usr/bin/systemctl"};
inline constexpr TextSetting kDevMode{"ORVALEN_DEV_MODE"};
inline constexpr TextSetting kTrace{"ORVALEN_TRACE"};
// The tests' own: screen capture access is found missing whatever the desktop says (exactly "1").
inline constexpr TextSetting kTestDenyScreenCapture{"ORVALEN_TEST_DENY_SCREEN_CAPTURE"};

enum class SettingKind {
    integer,  // IntegerSetting
    number,   // NumberSetting
    flag,     // on or off, as its range says
    choice,   // one of the words its range names
    path,     // a file or folder
    address,  // an http(s) address
    text,     // anything else
};

// One row of the table. `rangeText` reads as the README's settings table does; for a numeric
// setting it is the typed range written out, which the tests check. The default is the typed entry's
// (defaultText()); `defaultWords` says it only where the entry has none.
struct SettingRow {
    const char* name;
    SettingKind kind;
    std::string_view defaultWords;  // empty where the typed entry holds the default
    std::string_view rangeText;
    std::string_view unit;  // empty where the value has none
    std::string_view help;
    const IntegerSetting* integer = nullptr;      // the typed entry of an integer setting
    const NumberSetting* number = nullptr;        // the typed entry of a number setting
    std::span<const std::string_view> choices{};  // a choice's words, matched in any letter case
    const TextSetting* text = nullptr;            // the typed entry of any other setting
};

// The row's default as the README's settings table writes it: a number as it is, a text default in
// backticks, else the row's words.
std::string defaultText(const SettingRow& row);

// Every row, in the README's order.
std::span<const SettingRow> settingsTable();
// The row of `name`; none for a name the table does not hold.
const SettingRow* findSetting(std::string_view name);

// What the recorder makes of a setting's value.
enum class SettingState {
    unset,       // missing or empty: the default
    valid,       // the value itself
    malformed,   // not of the setting's kind: the default
    outOfRange,  // of its kind but outside its range: the default
};

template <typename Value>
struct SettingReading {
    Value value;  // what the recorder uses
    SettingState state;
    std::optional<std::string> text;  // the value as the environment has it; none when missing
};

SettingReading<std::int64_t> inspect(const Environment& environment, const IntegerSetting& setting);
SettingReading<double> inspect(const Environment& environment, const NumberSetting& setting);

// Why the recorder does not take `value` for the row's setting ("is not a whole number", "is outside
// 0...63", "is not one of …"), or none when it does: a value of its kind within its range, an empty
// one (the default), or any text where the kind takes any.
std::optional<std::string> refusalOf(const SettingRow& row, std::string_view value);

// The value the recorder uses; logs a value outside the range as BoundedSetting.h says.
std::int64_t read(const Environment& environment, const IntegerSetting& setting);
double read(const Environment& environment, const NumberSetting& setting);

// The setting's text as the environment has it, none when it is missing.
std::optional<std::string> read(const Environment& environment, const TextSetting& setting);
// The setting's text, or its default (which it must have) when it is missing.
std::string readOrDefault(const Environment& environment, const TextSetting& setting);

}  // namespace orvalen::settings

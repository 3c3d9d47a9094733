// SettingsTable.cpp: the rows of the settings table and the readers of its numeric settings.
#include <Foundation/SettingsTable.h>

#include <OrvalenFoundation/EnvironmentValue.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

namespace orvalen::settings {

namespace {

using enum SettingKind;

constexpr SettingRow integerRow(const IntegerSetting& setting, std::string_view rangeText,
                                std::string_view unit, std::string_view help) {
    return {setting.name, integer, "", rangeText, unit, help, &setting, nullptr};
}

constexpr SettingRow numberRow(const NumberSetting& setting, std::string_view rangeText,
                               std::string_view unit, std::string_view help) {
    return {setting.name, number, "", rangeText, unit, help, nullptr, &setting};
}

// `defaultWords` only for a setting without a typed default.
constexpr SettingRow textRow(const TextSetting& setting, SettingKind kind, std::string_view defaultWords,
                             std::string_view rangeText, std::string_view help) {
    return {setting.name, kind, defaultWords, rangeText, "", help, nullptr, nullptr, {}, &setting};
}

constexpr SettingRow choiceRow(const TextSetting& setting, std::span<const std::string_view> choices,
                               std::string_view defaultWords, std::string_view rangeText,
                               std::string_view help) {
    return {setting.name, choice, defaultWords, rangeText, "", help, nullptr, nullptr, choices, &setting};
}

// The words BridgeLaunchExperimentConfig reads, as LaunchQoS names them.
constexpr std::string_view kLaunchQoSWords[] = {"userInteractive", "userInitiated", "utility", "background"};

// The README's rows, in its order; the range and default texts are its cells, backticks and all.
constexpr std::array kRows{
    integerRow(kPHashThreshold, "0–63; the Settings page offers 1–16", "hash bits",
               "largest perceptual-hash distance that still counts as unchanged (higher keeps fewer frames)"),
    integerRow(kChurnThreshold, "1–3600", "changes a minute",
               "large changes a minute above which a busy screen is throttled"),
    integerRow(kChurnReleaseThreshold, "1–3600", "changes a minute",
               "large changes a minute below which throttling ends"),
    numberRow(kChurnThrottleInterval, "1–3600 seconds (decimal)", "seconds",
              "time between kept frames while throttled"),
    numberRow(kSmallChangeSettle, "0–600 seconds (decimal)", "seconds",
              "how long the screen stays still before a small change (words typed) is kept"),
    numberRow(kSmallChangeSpacing, "0–3600 seconds (decimal)", "seconds",
              "least time since the display's last kept frame before a settled small change is kept"),
    numberRow(kSmallChangeLongestWait, "1–3600 seconds (decimal)", "seconds",
              "longest a small change waits on a screen that never settles"),
    textRow(kDebugPHash, flag, "off", "exactly `true`", "logs every kept frame's hash distance"),
    integerRow(kCaptureHighWater, "1–1,000,000", "frames",
               "capture pauses when this many frames wait for analysis"),
    integerRow(kCaptureLowWater, "0–1,000,000", "frames",
               "capture resumes when the waiting frames fall to this"),
    integerRow(kAnalyzeBatchSize, "1–1000", "frames", "frames sent to the model at once"),
    integerRow(kQueueRealtimeStreak, "1–1000", "batches",
               "frame batches in a row before other model work gets a turn"),
    textRow(kVlmModel, path, "the model chosen from the runtime files", "a model folder",
            "the vision-language model the bridge loads"),
    integerRow(kVlmMaxTokens, "1–32768", "tokens", "longest reply the model may write"),
    numberRow(kVlmTimeout, "0.1–86400 seconds (decimal)", "seconds",
              "longest wait for one model reply, not counting time the bridge waited for a processor"),
    textRow(kMlxRecorderSocket, path,
            "`orvalen-recorder-vlm.sock` in `$XDG_RUNTIME_DIR` when only you can write there, else in "
            "`~/.orvalen`",
            "a path of at most 107 bytes", "the model bridge's socket"),
    textRow(kBridgePath, path, "`share/orvalen/mlx_bridge.py` beside the program", "a path",
            "the model bridge script"),
    textRow(kBridgeResolvePythonSymlinks, flag, "off", "`true` (any case)",
            "start the bridge with the interpreter's real path"),
    textRow(kBridgeSanitizeEnv, flag, "off", "`true` (any case)",
            "strip loader variables from the bridge's environment"),
    choiceRow(kBridgeLaunchQoS, kLaunchQoSWords, "none: background work",
              "`userInteractive`, `userInitiated`, `utility`, `background`",
              "how the model's work is scheduled: idle-class by default and with background"),
    textRow(kAssetManifest, path, "the shipped `schema.json`", "a file",
            "the manifest of the runtime files, with their digests"),
    textRow(kAssetBaseURL, address, "the manifest's `base_url`",
            "an http(s) address, or `file://` and a folder on this computer",
            "where the runtime files are downloaded from"),
    textRow(kPythonArchiveURL, address, "the pinned python-build-standalone archive", "an http(s) address",
            "the standalone Python's download"),
    textRow(kPythonArchiveSHA256, text, "the pinned digest", "64 hex digits", "its expected SHA-256"),
    textRow(kMigrationsPath, path, "`share/orvalen/migrations`", "a folder",
            "used only when the shipped migrations are missing"),
    textRow(kCLIPath, path, "`orvalen-query` beside the recorder", "a path",
            "the query tool to install when none is beside the recorder"),
    textRow(kSkillPath, path, "`share/orvalen/skills/SKILL.md`", "a path",
            "the skill file to install when none is shipped"),
    textRow(kPathFolders, path, "", "folders separated by `:`",
            "where the query tool is linked (the first that takes it)"),
    textRow(kSupportURL, address, "none", "https, or http to this computer",
            "the support service; without it, Support cannot send"),
    textRow(kPublicIssuesURL, address, "", "an http(s) address",
            "the page \"Open public GitHub issue…\" opens"),
    textRow(kSystemctlPath, path, "", "a path", "used to remove an older installation's service"),
    textRow(kDevMode, flag, "unset", "present (any value)",
            "developer mode: no sleep and wake handling, the tray's debug section"),
    textRow(kTrace, flag, "off", "any value but empty, `0`, `false`, `no`",
            "debug lines and timed sections on standard error"),
    textRow(kTestDenyScreenCapture, flag, "off", "exactly `1`",
            "for the tests: screen capture access counts as missing"),
};

template <typename Value, typename Range>
SettingReading<Value> inspectValue(const std::optional<std::string>& text, std::optional<Value> parsed,
                                   Value fallback, Range range) {
    if (!text || text->empty()) {
        return {fallback, SettingState::unset, text};
    }
    if (!parsed) {
        return {fallback, SettingState::malformed, text};
    }
    // Written so that nan, which compares false with everything, falls outside.
    if (!(*parsed >= range.min && *parsed <= range.max)) {
        return {fallback, SettingState::outOfRange, text};
    }
    return {*parsed, SettingState::valid, text};
}

}  // namespace

std::string defaultText(const SettingRow& row) {
    if (row.integer != nullptr) {
        return std::to_string(row.integer->defaultValue);
    }
    if (row.number != nullptr) {
        std::ostringstream text;
        text << row.number->defaultValue;
        return text.str();
    }
    if (row.text != nullptr && row.text->defaultValue != nullptr) {
        return "`" + std::string(row.text->defaultValue) + "`";
    }
    return std::string(row.defaultWords);
}

std::span<const SettingRow> settingsTable() {
    return kRows;
}

const SettingRow* findSetting(std::string_view name) {
    for (const SettingRow& row : kRows) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

SettingReading<std::int64_t> inspect(const Environment& environment, const IntegerSetting& setting) {
    const std::optional<std::string> text = environment.get(setting.name);
    return inspectValue(text, text ? parseInteger(*text) : std::nullopt, setting.defaultValue, setting.range);
}

SettingReading<double> inspect(const Environment& environment, const NumberSetting& setting) {
    const std::optional<std::string> text = environment.get(setting.name);
    return inspectValue(text, text ? parseDouble(*text) : std::nullopt, setting.defaultValue, setting.range);
}

std::optional<std::string> refusalOf(const SettingRow& row, std::string_view value) {
    if (value.empty()) {
        return std::nullopt;  // the default, as an unset one
    }
    if (row.integer != nullptr) {
        const std::optional<std::int64_t> parsed = parseInteger(value);
        if (!parsed) {
            return std::string("is not a whole number");
        }
        if (*parsed < row.integer->range.min || *parsed > row.integer->range.max) {
            return "is outside " + std::to_string(row.integer->range.min) + "..." +
                   std::to_string(row.integer->range.max);
        }
        return std::nullopt;
    }
    if (row.number != nullptr) {
        const std::optional<double> parsed = parseDouble(value);
        if (!parsed) {
            return std::string("is not a number");
        }
        if (!(*parsed >= row.number->range.min && *parsed <= row.number->range.max)) {
            std::ostringstream range;
            range << "is outside " << row.number->range.min << "..." << row.number->range.max;
            return range.str();
        }
        return std::nullopt;
    }
    if (!row.choices.empty()) {
        const auto sameWord = [value](std::string_view word) {
            return std::equal(word.begin(), word.end(), value.begin(), value.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            });
        };
        if (std::none_of(row.choices.begin(), row.choices.end(), sameWord)) {
            std::string words;
            for (const std::string_view word : row.choices) {
                words += (words.empty() ? "" : ", ") + std::string(word);
            }
            return "is not one of " + words;
        }
    }
    return std::nullopt;
}

std::int64_t read(const Environment& environment, const IntegerSetting& setting) {
    return boundedIntegerSetting(environment, setting.name, setting.defaultValue, setting.range);
}

double read(const Environment& environment, const NumberSetting& setting) {
    return boundedNumberSetting(environment, setting.name, setting.defaultValue, setting.range);
}

std::optional<std::string> read(const Environment& environment, const TextSetting& setting) {
    return environment.get(setting.name);
}

std::string readOrDefault(const Environment& environment, const TextSetting& setting) {
    return read(environment, setting).value_or(setting.defaultValue != nullptr ? setting.defaultValue : "");
}

}  // namespace orvalen::settings

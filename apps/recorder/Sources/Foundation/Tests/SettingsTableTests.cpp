// SettingsTableTests.cpp: the settings table against the README's settings table (the same names in
// the same order, each with the same default and range), its numeric rows against their typed
// entries, and what inspect() and read() make of a value.
#include <Foundation/SettingsTable.h>

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvalen::settings {
namespace {

using testing::MapEnvironment;

struct ReadmeRow {
    std::string name;
    std::string defaultText;
    std::string rangeText;
};

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The rows of the README's table under "## Settings" whose header starts "| setting | default |".
std::vector<ReadmeRow> readmeSettingRows() {
    std::istringstream readme(
        readFileContents(orvalen::testing::checkoutFolder() / "README.md").value_or(""));
    std::vector<ReadmeRow> rows;
    bool inTable = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("| setting | default | range |")) {
            inTable = true;
            continue;
        }
        if (!inTable || line.starts_with("| ---")) {
            continue;
        }
        if (!line.starts_with("|")) {
            break;
        }
        std::vector<std::string> cells;
        std::string::size_type start = 1;
        for (auto bar = line.find(" | ", start); bar != std::string::npos; bar = line.find(" | ", start)) {
            cells.push_back(trimmed(line.substr(start, bar - start)));
            start = bar + 3;
        }
        cells.push_back(trimmed(line.substr(start, line.rfind('|') - start)));
        EXPECT_EQ(cells.size(), 4u) << line;
        if (cells.size() >= 3 && cells[0].size() > 2) {
            rows.push_back({cells[0].substr(1, cells[0].size() - 2), cells[1], cells[2]});
        }
    }
    return rows;
}

TEST(SettingsTable, HoldsTheReadmesRowsWithTheirDefaultsAndRanges) {
    const std::vector<ReadmeRow> readme = readmeSettingRows();
    ASSERT_FALSE(readme.empty()) << "the README's settings table was not found";
    std::vector<std::string> readmeNames;
    for (const ReadmeRow& row : readme) {
        readmeNames.push_back(row.name);
        SCOPED_TRACE(row.name);
        const SettingRow* setting = findSetting(row.name);
        ASSERT_NE(setting, nullptr) << "in the README, not in the table";
        EXPECT_EQ(defaultText(*setting), row.defaultText);
        EXPECT_EQ(setting->rangeText, row.rangeText);
    }
    std::vector<std::string> tableNames;
    for (const SettingRow& row : settingsTable()) {
        tableNames.push_back(row.name);
    }
    EXPECT_EQ(tableNames, readmeNames) << "the same settings in the same order";
}

// "1,000,000" and "1000000" alike; a number as the shortest text that reads back as it.
std::string withoutGrouping(std::string_view text) {
    std::string digits(text);
    std::erase(digits, ',');
    return digits;
}

std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

TEST(SettingsTable, ANumericRowsRangeIsItsTypedRangeAndEachDefaultIsWrittenOnce) {
    std::set<std::string> names;
    for (const SettingRow& row : settingsTable()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "listed twice";
        EXPECT_TRUE(std::string_view(row.name).starts_with("ORVALEN_"));
        EXPECT_FALSE(row.help.empty());
        EXPECT_EQ(row.integer != nullptr, row.kind == SettingKind::integer);
        EXPECT_EQ(row.number != nullptr, row.kind == SettingKind::number);
        EXPECT_EQ(row.text != nullptr, row.integer == nullptr && row.number == nullptr);
        // The typed entry's default, or words where it has none: never both.
        const bool typedDefault =
            row.integer != nullptr || row.number != nullptr || row.text->defaultValue != nullptr;
        EXPECT_NE(typedDefault, !row.defaultWords.empty()) << row.defaultWords;
        std::string rangeText;
        if (row.integer) {
            EXPECT_STREQ(row.integer->name, row.name);
            rangeText = std::to_string(row.integer->range.min) + "–" + std::to_string(row.integer->range.max);
            EXPECT_GE(row.integer->defaultValue, row.integer->range.min);
            EXPECT_LE(row.integer->defaultValue, row.integer->range.max);
        } else if (row.number) {
            EXPECT_STREQ(row.number->name, row.name);
            rangeText = numberText(row.number->range.min) + "–" + numberText(row.number->range.max);
            EXPECT_GE(row.number->defaultValue, row.number->range.min);
            EXPECT_LE(row.number->defaultValue, row.number->range.max);
        } else {
            EXPECT_STREQ(row.text->name, row.name);
            EXPECT_TRUE(row.unit.empty()) << "only a number has a unit";
            continue;
        }
        EXPECT_FALSE(row.unit.empty());
        EXPECT_TRUE(withoutGrouping(row.rangeText).starts_with(rangeText))
            << row.rangeText << " vs " << rangeText;
    }
}

struct InspectCase {
    const char* name;
    std::optional<std::string> value;
    std::int64_t threshold;  // as ORVALEN_PHASH_THRESHOLD, 0…63, default 4
    double timeout;          // as ORVALEN_VLM_TIMEOUT, 0.1…86400, default 180
    SettingState thresholdState;
    SettingState timeoutState;
};

TEST(SettingsTable, InspectSaysWhatTheRecorderUsesAndWhy) {
    using enum SettingState;
    const InspectCase cases[] = {
        {"missing", std::nullopt, 4, 180, unset, unset},
        {"empty", "", 4, 180, unset, unset},
        {"whole number", "9", 9, 9, valid, valid},
        {"lowest", "0", 0, 180, valid, outOfRange},
        {"fraction", "6.75", 4, 6.75, malformed, valid},
        {"negative fraction", "-2.5", 4, 180, malformed, outOfRange},
        {"above the threshold's range", "64", 4, 64, outOfRange, valid},
        {"spaces around", " 5", 4, 180, malformed, malformed},
        {"not a number", "sharp", 4, 180, malformed, malformed},
        {"nan", "nan", 4, 180, malformed, outOfRange},
        {"beyond 64 bits", "1e19", 4, 180, malformed, outOfRange},
        {"the lowest 64-bit integer", "-9223372036854775808", 4, 180, outOfRange, outOfRange},
    };
    for (const InspectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MapEnvironment environment({{kPHashThreshold.name, c.value}, {kVlmTimeout.name, c.value}});
        const SettingReading<std::int64_t> threshold = inspect(environment, kPHashThreshold);
        EXPECT_EQ(threshold.value, c.threshold);
        EXPECT_EQ(threshold.state, c.thresholdState);
        EXPECT_EQ(threshold.text, c.value);
        const SettingReading<double> timeout = inspect(environment, kVlmTimeout);
        EXPECT_EQ(timeout.value, c.timeout);
        EXPECT_EQ(timeout.state, c.timeoutState);

        orvalen::testing::ScopedLogCapture capture;
        EXPECT_EQ(read(environment, kPHashThreshold), threshold.value) << "read() uses what inspect() says";
        EXPECT_EQ(read(environment, kVlmTimeout), timeout.value);
        const std::size_t outside =
            (threshold.state == outOfRange ? 1u : 0u) + (timeout.state == outOfRange ? 1u : 0u);
        EXPECT_EQ(capture.messages().size(), outside) << "one line for each value outside its range";
    }
}

TEST(SettingsTable, ATextSettingIsItsValueAsGiven) {
    const MapEnvironment environment({{kVlmModel.name, " /models/a b "}, {kPublicIssuesURL.name, ""}});
    EXPECT_EQ(read(environment, kVlmModel), " /models/a b ");
    EXPECT_EQ(read(environment, kBridgePath), std::nullopt);
    // Missing, its one default; set, even to nothing, what is set.
    EXPECT_EQ(readOrDefault(environment, kSystemctlPath), "/usr/bin/systemctl");
    EXPECT_EQ(readOrDefault(environment, kPublicIssuesURL), "");
    EXPECT_EQ(defaultText(*findSetting(kSystemctlPath.name)), "`/usr/bin/systemctl`");
    EXPECT_EQ(findSetting("ORVALEN_NOT_A_SETTING"), nullptr);
}

}  // namespace
}  // namespace orvalen::settings

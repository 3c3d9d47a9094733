// SettingsPagePresenterTests.cpp: the Settings page's logic over the real autostart entry and a real
// settings file in a temporary home; the relaunch helper and the quit request are recorded, as the
// recorder's start-up provides them.
#include <ConsolePages/SettingsPagePresenter.h>

#include <Capture/StreamCaptureSettings.h>

#include <Platform/LoginItem.xdg.adapter.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::consolepages {
namespace {

namespace fs = std::filesystem;
using testing::MapEnvironment;
using testing::TemporaryHome;

struct ThresholdCase {
    const char* name;
    std::optional<std::string> variable;  // nullopt: unset
    std::int64_t expected;                // what capture uses, and so what the page shows
    bool notValid;                        // the page says the value is not valid
};

// The page shows the threshold capture uses (Capture/StreamCaptureSettings reads the same row of
// the settings table): a value capture does not take shows the default and says so.
TEST(SettingsPagePresenter, StartsTheThresholdFromTheEnvironment) {
    const ThresholdCase cases[] = {
        {"unset counts as 4", std::nullopt, 4, false},
        {"whole number", "9", 9, false},
        {"a fraction is not valid", "6.75", 4, true},
        {"a negative fraction is not valid", "-2.5", 4, true},
        {"below the slider kept", "0", 0, false},
        {"above the slider kept", "40", 40, false},
        {"the highest capture takes", "63", 63, false},
        {"above the range capture takes", "64", 4, true},
        {"not a number", "sharp", 4, true},
        {"empty", "", 4, false},
        {"spaces around", " 5", 4, true},
        {"nan", "nan", 4, true},
        {"infinity", "inf", 4, true},
        {"beyond the integer range", "1e19", 4, true},
        {"the lowest 64-bit integer", "-9223372036854775808", 4, true},
    };
    TemporaryHome home;
    platform::XdgAutostartLoginItem loginItem("/usr/bin/orvalen");
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MapEnvironment environment(
            {{"HOME", home.path().string()}, {SettingsPagePresenter::kThresholdKey, c.variable}});
        SettingsPagePresenter presenter({loginItem, environment, nullptr, nullptr});
        EXPECT_EQ(presenter.threshold(), c.expected);
        EXPECT_EQ(presenter.thresholdText(),
                  "Threshold: " + std::to_string(c.expected) + " \u00B7 requires restart");
        EXPECT_EQ(presenter.threshold(),
                  capture::StreamCaptureSettings::fromEnvironment(environment).pHashThreshold)
            << "the value capture uses";
        if (c.notValid) {
            EXPECT_EQ(presenter.thresholdNotice(),
                      "ORVALEN_PHASH_THRESHOLD=" + *c.variable +
                          " is not valid (a whole number from 0 to 63): the recorder uses the default, 4.");
        } else {
            EXPECT_EQ(presenter.thresholdNotice(), std::nullopt);
        }
    }
}

TEST(SettingsPagePresenter, TheSwitchWritesAndRemovesTheAutostartEntry) {
    TemporaryHome home;
    const MapEnvironment environment({{"HOME", home.path().string()}});
    platform::XdgAutostartLoginItem loginItem("/opt/orvalen/bin/orvalen", environment);
    const fs::path entry = home.path() / ".config/autostart/orvalen.desktop";

    SettingsPagePresenter presenter({loginItem, environment, nullptr, nullptr});
    EXPECT_FALSE(presenter.startAtLogin());

    presenter.setStartAtLogin(true);
    EXPECT_TRUE(presenter.startAtLogin());
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_NE(TemporaryHome::readFile(entry).find("/opt/orvalen/bin/orvalen"), std::string::npos);
    EXPECT_TRUE(SettingsPagePresenter({loginItem, environment, nullptr, nullptr}).startAtLogin())
        << "a page shown again starts from the entry";

    presenter.setStartAtLogin(false);
    EXPECT_FALSE(presenter.startAtLogin());
    EXPECT_FALSE(fs::exists(entry));
}

// A login item whose changes fail, as when the autostart folder cannot be written.
class StuckLoginItem final : public status::LoginItem {
public:
    explicit StuckLoginItem(bool enabled) : enabled_(enabled) {}
    bool isEnabled() const override { return enabled_; }
    void enable() override { throw status::LoginItemError("read-only autostart folder"); }
    void disable() override { throw status::LoginItemError("read-only autostart folder"); }

private:
    bool enabled_;
};

TEST(SettingsPagePresenter, ASwitchThatCouldNotChangeShowsTheRealState) {
    const MapEnvironment environment({{"HOME", "/nonexistent"}});
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        StuckLoginItem loginItem(enabled);
        SettingsPagePresenter presenter({loginItem, environment, nullptr, nullptr});
        presenter.setStartAtLogin(!enabled);
        EXPECT_EQ(presenter.startAtLogin(), enabled);
    }
}

struct RestartRecord {
    std::vector<std::map<std::string, std::string>> relaunches;
    int quits = 0;
};

SettingsPagePresenter::Services recordingServices(status::LoginItem& loginItem,
                                                  const Environment& environment, RestartRecord& record,
                                                  bool relaunchFails = false) {
    return {loginItem, environment,
            [&record, relaunchFails](const std::map<std::string, std::string>& variables) {
                if (relaunchFails) {
                    throw std::runtime_error("/bin/sh: permission denied.");
                }
                record.relaunches.push_back(variables);
            },
            [&record] { ++record.quits; }};
}

TEST(SettingsPagePresenter, SaveWritesTheFileThenRelaunchesWithTheValueThenQuits) {
    TemporaryHome home;
    const fs::path file = home.writeFile(".orvalen/.env", "ORVALEN_PHASH_THRESHOLD=2\nA=1\n");
    const MapEnvironment environment({{"HOME", home.path().string()}, {"ORVALEN_PHASH_THRESHOLD", "2"}});
    StuckLoginItem loginItem(false);
    RestartRecord record;
    SettingsPagePresenter presenter(recordingServices(loginItem, environment, record));

    presenter.setThreshold(11);
    testing::ScopedLogCapture capture;
    EXPECT_TRUE(presenter.saveAndRestart());

    EXPECT_EQ(TemporaryHome::readFile(file), "ORVALEN_PHASH_THRESHOLD=11\nA=1\n");
    ASSERT_EQ(record.relaunches.size(), 1u);
    EXPECT_EQ(record.relaunches[0], (std::map<std::string, std::string>{{"ORVALEN_PHASH_THRESHOLD", "11"}}));
    EXPECT_EQ(record.quits, 1);
    EXPECT_EQ(presenter.errorLine(), std::nullopt);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"[Settings] Saved ORVALEN_PHASH_THRESHOLD=11; restarting"});
}

TEST(SettingsPagePresenter, SaveWritesTheValueCaptureUses) {
    const struct {
        const char* name;
        const char* variable;
        const char* saved;
    } cases[] = {
        {"a value outside the slider is saved as it is", "0", "ORVALEN_PHASH_THRESHOLD=0\n"},
        {"a value capture does not take is saved as the default it uses", "-3.7",
         "ORVALEN_PHASH_THRESHOLD=4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        fs::create_directories(home.orvalenFolder());
        const MapEnvironment environment(
            {{"HOME", home.path().string()}, {"ORVALEN_PHASH_THRESHOLD", c.variable}});
        StuckLoginItem loginItem(false);
        RestartRecord record;
        SettingsPagePresenter presenter(recordingServices(loginItem, environment, record));
        testing::ScopedLogCapture quiet;
        EXPECT_TRUE(presenter.saveAndRestart());
        EXPECT_EQ(TemporaryHome::readFile(home.orvalenFolder() / ".env"), c.saved);
    }
}

TEST(SettingsPagePresenter, AFailedSaveOrRelaunchKeepsTheRecorderRunningAndSaysWhy) {
    StuckLoginItem loginItem(false);
    {
        SCOPED_TRACE("settings file not UTF-8: nothing written, no relaunch, no quit");
        TemporaryHome home;
        const fs::path file = home.writeFile(".orvalen/.env", "A=\xFF\n");
        const MapEnvironment environment({{"HOME", home.path().string()}});
        RestartRecord record;
        SettingsPagePresenter presenter(recordingServices(loginItem, environment, record));
        testing::ScopedLogCapture capture;
        EXPECT_FALSE(presenter.saveAndRestart());
        EXPECT_EQ(TemporaryHome::readFile(file), "A=\xFF\n");
        EXPECT_TRUE(record.relaunches.empty());
        EXPECT_EQ(record.quits, 0);
        ASSERT_TRUE(presenter.errorLine());
        EXPECT_EQ(*presenter.errorLine(), "Could not save the setting: " + file.string() +
                                              " is not UTF-8 text, so it was left unchanged.");
        EXPECT_EQ(capture.messages(), std::vector<std::string>{"[Settings] " + *presenter.errorLine()});
    }
    {
        SCOPED_TRACE("no data folder");
        TemporaryHome home;
        const MapEnvironment environment({{"HOME", home.path().string()}});
        RestartRecord record;
        SettingsPagePresenter presenter(recordingServices(loginItem, environment, record));
        testing::ScopedLogCapture quiet;
        EXPECT_FALSE(presenter.saveAndRestart());
        EXPECT_EQ(record.quits, 0);
        ASSERT_TRUE(presenter.errorLine());
        EXPECT_TRUE(presenter.errorLine()->starts_with("Could not save the setting: Could not write "));
    }
    {
        SCOPED_TRACE("the helper cannot start: saved, but no quit");
        TemporaryHome home;
        fs::create_directories(home.orvalenFolder());
        const MapEnvironment environment({{"HOME", home.path().string()}});
        RestartRecord record;
        SettingsPagePresenter presenter(recordingServices(loginItem, environment, record, true));
        testing::ScopedLogCapture quiet;
        EXPECT_FALSE(presenter.saveAndRestart());
        EXPECT_EQ(TemporaryHome::readFile(home.orvalenFolder() / ".env"), "ORVALEN_PHASH_THRESHOLD=4\n");
        EXPECT_EQ(record.quits, 0);
        EXPECT_EQ(
            presenter.errorLine(),
            "Saved, but Orvalen could not restart: /bin/sh: permission denied. The new value applies at the "
            "next start.");
    }
}

}  // namespace
}  // namespace orvalen::consolepages

// SettingsPagePresenter.h: what the Settings page shows and does, without widgets: the "Start at
// Login" switch over the login item, and the capture sensitivity (ORVALEN_PHASH_THRESHOLD), which
// "Save & Restart" writes into ~/.orvalen/.env before the recorder starts again. "Save & Restart"
// saves every setting the page shows (pageSettings()), in one write of the file.
//
// The threshold is read through the settings table (Foundation/SettingsTable.h), as capture reads
// it, so the page shows the value the recorder uses: for a value the recorder does not take (not a
// whole number, or outside 0…63) that is the default, and the page says the value is not valid.
//
// The restart: the relaunch helper starts before the recorder quits, with the saved value in its
// environment. The quitting recorder's environment already holds the value it started with, and
// the .env loader never overrides a set variable, so without that the new recorder would ignore the
// saved value. When the settings file cannot be written or the helper cannot start, the recorder
// does not quit and the page shows why (errorLine), which is also logged.
//
// Made anew each time the page is shown. Main thread.
#pragma once

#include <Status/LoginItem.port.h>

#include <Foundation/SettingsTable.h>

#include <OrvalenFoundation/Environment.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalen::consolepages {

class SettingsPagePresenter {
public:
    static constexpr const settings::IntegerSetting& kThresholdSetting = settings::kPHashThreshold;
    static constexpr const char* kThresholdKey = kThresholdSetting.name;
    static constexpr int kSliderMinimum = 1;
    static constexpr int kSliderMaximum = 16;

    // Starts the relaunch helper, which waits for this process to end and then starts the recorder
    // with these variables set in its environment (over the ones it inherits). Returns once the
    // helper runs; throws std::exception with a readable message when it cannot start.
    using StartRelaunch = std::function<void(const std::map<std::string, std::string>& environment)>;

    struct Services {
        status::LoginItem& loginItem;
        const Environment& environment;  // the threshold's start value and the home folder
        StartRelaunch startRelaunch;
        std::function<void()> quit;  // asks the recorder to terminate
    };

    // Reads the login item's state and the threshold's start value. The services outlive the
    // presenter.
    explicit SettingsPagePresenter(Services services);

    // What the recorder makes of the threshold the environment names (settings::inspect). A value
    // the recorder takes but the slider's 1…16 does not offer is kept, shown and saved as it is.
    static settings::SettingReading<std::int64_t> initialThreshold(const Environment& environment);

    bool startAtLogin() const { return startAtLogin_; }
    // Turns the login item on or off; afterwards the switch shows the state the login item
    // reports, so one that could not be changed flips back.
    void setStartAtLogin(bool enabled);

    std::int64_t threshold() const { return threshold_; }
    // The slider moved; nothing is saved.
    void setThreshold(std::int64_t threshold) { threshold_ = threshold; }
    // "Threshold: <n> · requires restart".
    std::string thresholdText() const;
    // Why the environment's value is not the one shown, for a value the recorder does not take:
    // "ORVALEN_PHASH_THRESHOLD=6.75 is not valid (a whole number from 0 to 63): the recorder uses the
    // default, 4." None when the value shown is the environment's own, or there is none.
    const std::optional<std::string>& thresholdNotice() const { return thresholdNotice_; }

    // Every setting the page shows, with the value it shows now, in the page's order: what "Save &
    // Restart" saves. A setting new on the page adds its pair here.
    std::vector<std::pair<std::string, std::string>> pageSettings() const;

    // Writes the page's settings into ~/.orvalen/.env, starts the relaunch helper with them and asks
    // the recorder to quit. Returns false, with errorLine set, when the file or the helper failed; the
    // recorder then keeps running.
    bool saveAndRestart();
    // Why the last "Save & Restart" did not restart; none before it and after a successful one.
    const std::optional<std::string>& errorLine() const { return errorLine_; }

private:
    Services services_;
    bool startAtLogin_;
    std::int64_t threshold_;
    std::optional<std::string> thresholdNotice_;
    std::optional<std::string> errorLine_;
};

}  // namespace orvalen::consolepages

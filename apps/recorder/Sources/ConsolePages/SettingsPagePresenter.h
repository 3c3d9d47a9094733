// SettingsPagePresenter.h: what the Settings page shows and does, without widgets: the "Start at
// Login" switch over the login item, and the capture sensitivity (ORVALEN_PHASH_THRESHOLD), which
// "Save & Restart" writes into ~/.orvalen/.env before the recorder starts again.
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

#include <OrvalenFoundation/Environment.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orvalen::consolepages {

class SettingsPagePresenter {
public:
    static constexpr const char* kThresholdKey = "ORVALEN_PHASH_THRESHOLD";
    static constexpr double kDefaultThreshold = 4;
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
        std::function<void()> quit;      // asks the recorder to terminate
    };

    // Reads the login item's state and the threshold's start value. The services outlive the
    // presenter.
    explicit SettingsPagePresenter(Services services);

    // The threshold the environment names: its text as a decimal number (absent counts as "4");
    // 4 when it does not parse, is not finite or lies beyond the 64-bit integer range. A value
    // outside the slider's 1…16 is kept, shown and saved as it is.
    static double initialThreshold(const Environment& environment);

    bool startAtLogin() const { return startAtLogin_; }
    // Turns the login item on or off; afterwards the switch shows the state the login item
    // reports, so one that could not be changed flips back.
    void setStartAtLogin(bool enabled);

    double threshold() const { return threshold_; }
    // The slider moved; nothing is saved.
    void setThreshold(double threshold) { threshold_ = threshold; }
    // The threshold truncated toward zero, as the label shows it and the file gets it.
    long long thresholdInteger() const;
    // "Threshold: <n> · requires restart".
    std::string thresholdText() const;

    // Writes the threshold into ~/.orvalen/.env, starts the relaunch helper and asks the recorder
    // to quit. Returns false, with errorLine set, when the file or the helper failed; the recorder
    // then keeps running.
    bool saveAndRestart();
    // Why the last "Save & Restart" did not restart; none before it and after a successful one.
    const std::optional<std::string>& errorLine() const { return errorLine_; }

private:
    Services services_;
    bool startAtLogin_;
    double threshold_;
    std::optional<std::string> errorLine_;
};

}  // namespace orvalen::consolepages

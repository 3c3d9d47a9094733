#include "SettingsPagePresenter.h"

#include <ConsolePages/EnvSettingRewrite.h>
#include <Foundation/Log.h>

#include <OrvalenFoundation/EnvironmentValue.h>
#include <OrvalenFoundation/HomeFolder.h>

#include <cmath>
#include <exception>

namespace orvalen::consolepages {

SettingsPagePresenter::SettingsPagePresenter(Services services)
    : services_(std::move(services)),
      startAtLogin_(services_.loginItem.isEnabled()),
      threshold_(initialThreshold(services_.environment)) {}

double SettingsPagePresenter::initialThreshold(const Environment& environment) {
    const std::optional<double> value = parseDouble(environment.get(kThresholdKey).value_or("4"));
    if (!value || !std::isfinite(*value)) {
        return kDefaultThreshold;
    }
    // 2^63 is exactly representable; every double below it truncates into the 64-bit range.
    const double whole = std::trunc(*value);
    if (whole < -0x1p63 || whole >= 0x1p63) {
        return kDefaultThreshold;
    }
    return *value;
}

void SettingsPagePresenter::setStartAtLogin(bool enabled) {
    try {
        if (enabled) {
            services_.loginItem.enable();
        } else {
            services_.loginItem.disable();
        }
    } catch (const status::LoginItemError&) {
        // The switch below shows what the login item is now; that is the page's whole answer.
    }
    startAtLogin_ = services_.loginItem.isEnabled();
}

long long SettingsPagePresenter::thresholdInteger() const {
    const double whole = std::trunc(threshold_);
    if (!std::isfinite(whole) || whole < -0x1p63 || whole >= 0x1p63) {
        return static_cast<long long>(kDefaultThreshold);  // only a slider gone wrong could give this
    }
    return static_cast<long long>(whole);
}

std::string SettingsPagePresenter::thresholdText() const {
    return "Threshold: " + std::to_string(thresholdInteger()) + " \u00B7 requires restart";
}

bool SettingsPagePresenter::saveAndRestart() {
    const std::string value = std::to_string(thresholdInteger());
    try {
        saveEnvSetting(orvalenDataFolder(services_.environment) / ".env", kThresholdKey, value);
    } catch (const std::exception& error) {  // EnvSettingSaveError, HomeFolderError
        errorLine_ = std::string("Could not save the setting: ") + error.what();
        log("[Settings] " + *errorLine_);
        return false;
    }
    try {
        services_.startRelaunch({{kThresholdKey, value}});
    } catch (const std::exception& error) {
        errorLine_ = std::string("Saved, but Orvalen could not restart: ") + error.what() +
                     " The new value applies at the next start.";
        log("[Settings] " + *errorLine_);
        return false;
    }
    errorLine_.reset();
    log("[Settings] Saved " + std::string(kThresholdKey) + "=" + value + "; restarting");
    if (services_.quit) {
        services_.quit();
    }
    return true;
}

}  // namespace orvalen::consolepages

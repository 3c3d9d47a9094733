#include "SettingsPagePresenter.h"

#include <ConsolePages/EnvSettingRewrite.h>
#include <Foundation/Log.h>

#include <OrvalenFoundation/HomeFolder.h>

#include <exception>

namespace orvalen::consolepages {

namespace {

// The sentence for a threshold the recorder does not take; none for one it does.
std::optional<std::string> invalidThresholdNotice(const settings::SettingReading<std::int64_t>& reading) {
    using enum settings::SettingState;
    if (reading.state != malformed && reading.state != outOfRange) {
        return std::nullopt;
    }
    const settings::IntegerSetting& setting = SettingsPagePresenter::kThresholdSetting;
    return std::string(setting.name) + "=" + reading.text.value_or("") +
           " is not valid (a whole number from " + std::to_string(setting.range.min) + " to " +
           std::to_string(setting.range.max) + "): the recorder uses the default, " +
           std::to_string(setting.defaultValue) + ".";
}

}  // namespace

SettingsPagePresenter::SettingsPagePresenter(Services services) : services_(std::move(services)) {
    startAtLogin_ = services_.loginItem.isEnabled();
    const settings::SettingReading<std::int64_t> reading = initialThreshold(services_.environment);
    threshold_ = reading.value;
    thresholdNotice_ = invalidThresholdNotice(reading);
}

settings::SettingReading<std::int64_t> SettingsPagePresenter::initialThreshold(
    const Environment& environment) {
    return settings::inspect(environment, kThresholdSetting);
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

std::string SettingsPagePresenter::thresholdText() const {
    return "Threshold: " + std::to_string(threshold_) + " \u00B7 requires restart";
}

std::vector<std::pair<std::string, std::string>> SettingsPagePresenter::pageSettings() const {
    return {{kThresholdKey, std::to_string(threshold_)}};
}

bool SettingsPagePresenter::saveAndRestart() {
    const std::vector<std::pair<std::string, std::string>> settings = pageSettings();
    try {
        saveEnvSettings(orvalenDataFolder(services_.environment) / ".env", settings);
    } catch (const std::exception& error) {  // EnvSettingSaveError, HomeFolderError
        errorLine_ = std::string("Could not save the setting: ") + error.what();
        log("[Settings] " + *errorLine_);
        return false;
    }
    try {
        services_.startRelaunch(std::map<std::string, std::string>(settings.begin(), settings.end()));
    } catch (const std::exception& error) {
        errorLine_ = std::string("Saved, but Orvalen could not restart: ") + error.what() +
                     " The new value applies at the next start.";
        log("[Settings] " + *errorLine_);
        return false;
    }
    errorLine_.reset();
    std::string saved;
    for (const auto& [key, value] : settings) {
        saved += (saved.empty() ? "" : ", ") + key + "=" + value;
    }
    log("[Settings] Saved " + saved + "; restarting");
    if (services_.quit) {
        services_.quit();
    }
    return true;
}

}  // namespace orvalen::consolepages

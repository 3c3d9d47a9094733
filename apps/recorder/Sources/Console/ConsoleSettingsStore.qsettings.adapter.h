// ConsoleSettingsStore.qsettings.adapter.h: the user's settings through QSettings, in the file QSettings
// keeps for organisation "Orvalen" and application "orvalen" on Linux:
// <settings folder>/Orvalen/orvalen.conf, the settings folder being $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config. The folder is found when the object is made, from the given
// environment, rather than by QSettings, which fixes it once per process. Each change is written
// to the file before the call returns. Main thread.
#pragma once

#include <ConsolePages/ConsoleSettingsStore.port.h>

#include <OrvalenFoundation/Environment.h>

#include <filesystem>
#include <memory>

class QSettings;

namespace orvalen::console {

class QSettingsConsoleSettingsStore final : public ConsoleSettingsStore {
public:
    static constexpr const char* kOrganization = "Orvalen";
    static constexpr const char* kApplication = "orvalen";

    // Without a home folder or an absolute $XDG_CONFIG_HOME nothing is read or kept (and that is
    // logged once): the recorder still runs, it only forgets the onboarding outcome.
    explicit QSettingsConsoleSettingsStore(const Environment& environment = processEnvironment());
    ~QSettingsConsoleSettingsStore() override;

    std::optional<std::string> string(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

    // The settings file, or nullopt when no folder could be found for it.
    std::optional<std::filesystem::path> filePath() const;

private:
    void write(const std::string& action);

    std::unique_ptr<QSettings> settings_;  // null without a settings folder
};

}  // namespace orvalen::console

// ConsoleSettingsStore.qsettings.adapter.cpp: see ConsoleSettingsStore.qsettings.adapter.h.
#include "ConsoleSettingsStore.qsettings.adapter.h"

#include <Foundation/Log.h>
#include <OrvalenFoundation/HomeFolder.h>

#include <QMetaType>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace orvalen::console {

namespace {

QString qString(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

QSettingsConsoleSettingsStore::QSettingsConsoleSettingsStore(const Environment& environment) {
    try {
        const std::filesystem::path file =
            userConfigFolder(environment) / kOrganization / (std::string(kApplication) + ".conf");
        settings_ = std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
    } catch (const HomeFolderError& error) {
        log(std::string("[UserDefaults] Settings will not be kept: ") + error.what());
    }
}

QSettingsConsoleSettingsStore::~QSettingsConsoleSettingsStore() = default;

std::optional<std::filesystem::path> QSettingsConsoleSettingsStore::filePath() const {
    if (!settings_) {
        return std::nullopt;
    }
    return std::filesystem::path(settings_->fileName().toStdString());
}

std::optional<std::string> QSettingsConsoleSettingsStore::string(const std::string& key) const {
    if (!settings_) {
        return std::nullopt;
    }
    // Read afresh, so a value another process (an earlier run) wrote since is seen.
    settings_->sync();
    const QVariant value = settings_->value(qString(key));
    // An INI file holds texts; a list (a key written twice with commas) is not one.
    if (!value.isValid() || value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

void QSettingsConsoleSettingsStore::setString(const std::string& key, const std::string& value) {
    if (settings_) {
        settings_->setValue(qString(key), qString(value));
        write("store " + key);
    }
}

void QSettingsConsoleSettingsStore::remove(const std::string& key) {
    if (settings_) {
        settings_->remove(qString(key));
        write("remove " + key);
    }
}

void QSettingsConsoleSettingsStore::write(const std::string& action) {
    settings_->sync();
    if (settings_->status() != QSettings::NoError) {
        log("[UserDefaults] Could not " + action + " in " + settings_->fileName().toStdString());
    }
}

}  // namespace orvalen::console

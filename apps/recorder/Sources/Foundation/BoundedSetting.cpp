// BoundedSetting.cpp: see BoundedSetting.h.
#include "BoundedSetting.h"

#include <Foundation/Log.h>
#include <OrvalenFoundation/EnvironmentValue.h>

#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace orvalen {

namespace {

// Shortest round-trip-ish text of a number for the log line ("0.1", "3600", "inf").
std::string settingNumberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The "name=value" pairs reported so far, for the process's life.
class ReportedSettingValues {
public:
    // True the first time a pair is noted (and always once many were: a bound on what is kept).
    bool note(std::string_view name, std::string_view value) {
        constexpr std::size_t kMostKept = 1000;
        std::lock_guard lock(mutex_);
        if (reported_.size() >= kMostKept) {
            return true;
        }
        return reported_.emplace(std::string(name), std::string(value)).second;
    }

private:
    std::mutex mutex_;
    std::set<std::pair<std::string, std::string>> reported_;  // guarded by mutex_
};

ReportedSettingValues& reportedSettingValues() {
    static auto* const values = new ReportedSettingValues();  // never destroyed: read at any exit
    return *values;
}

void logOutOfRange(const char* name, const std::string& value, const std::string& min, const std::string& max,
                   const std::string& fallback) {
    if (!reportedSettingValues().note(name, value)) {
        return;
    }
    log(std::string("[Settings] ") + name + "=" + value + " is outside " + min + "..." + max +
        " — using the default " + fallback);
}

}  // namespace

void noteSettingValueReported(std::string_view name, std::string_view value) {
    reportedSettingValues().note(name, value);
}

std::int64_t boundedIntegerSetting(const Environment& environment, const char* name, std::int64_t fallback,
                                   IntegerRange range) {
    const auto text = environment.get(name);
    const auto value = text ? parseInteger(*text) : std::nullopt;
    if (!value) {
        return fallback;
    }
    if (*value < range.min || *value > range.max) {
        logOutOfRange(name, *text, std::to_string(range.min), std::to_string(range.max),
                      std::to_string(fallback));
        return fallback;
    }
    return *value;
}

double boundedNumberSetting(const Environment& environment, const char* name, double fallback,
                            NumberRange range) {
    const auto text = environment.get(name);
    const auto value = text ? parseDouble(*text) : std::nullopt;
    if (!value) {
        return fallback;
    }
    // Written so that nan, which compares false with everything, falls outside.
    if (!(*value >= range.min && *value <= range.max)) {
        logOutOfRange(name, *text, settingNumberText(range.min), settingNumberText(range.max),
                      settingNumberText(fallback));
        return fallback;
    }
    return *value;
}

}  // namespace orvalen

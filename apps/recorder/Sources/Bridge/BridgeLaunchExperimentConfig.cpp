// BridgeLaunchExperimentConfig.cpp: the launch switches and the Linux scheduling of the classes.
#include "BridgeLaunchExperimentConfig.h"

#include <Foundation/SettingsTable.h>

#include <OrvalenFoundation/EnvironmentValue.h>

#include <algorithm>
#include <cctype>

#include <sched.h>

namespace orvalen::bridge {

std::string toString(LaunchQoS qos) {
    switch (qos) {
        case LaunchQoS::userInteractive:
            return "userInteractive";
        case LaunchQoS::userInitiated:
            return "userInitiated";
        case LaunchQoS::utility:
            return "utility";
        case LaunchQoS::background:
            return "background";
    }
    return "default";
}

std::optional<LoweredScheduling> loweredScheduling(std::optional<LaunchQoS> qos) {
    if (!qos) {
        return backgroundWorkScheduling();
    }
    switch (*qos) {
        case LaunchQoS::userInteractive:
        case LaunchQoS::userInitiated:
            return std::nullopt;
        case LaunchQoS::utility:
            return LoweredScheduling{SCHED_BATCH, 10};
        case LaunchQoS::background:
            return backgroundWorkScheduling();
    }
    return backgroundWorkScheduling();
}

std::optional<LoweredGroup> loweredGroup(std::optional<LaunchQoS> qos) {
    if (!qos) {
        return backgroundWorkGroup();
    }
    switch (*qos) {
        case LaunchQoS::userInteractive:
        case LaunchQoS::userInitiated:
            return std::nullopt;
        case LaunchQoS::utility:
            return LoweredGroup{10, 10};
        case LaunchQoS::background:
            return backgroundWorkGroup();
    }
    return backgroundWorkGroup();
}

const std::vector<std::string>& BridgeLaunchExperimentConfig::envKeysToStrip() {
    static const std::vector<std::string> keys = {"PYTHONPATH", "PYTHONHOME", "DYLD_LIBRARY_PATH",
                                                  "DYLD_FALLBACK_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES"};
    return keys;
}

BridgeLaunchExperimentConfig BridgeLaunchExperimentConfig::current(const Environment& environment) {
    const auto isOn = [&](const settings::TextSetting& setting) {
        const auto value = settings::read(environment, setting);
        return value && isTrueIgnoringCase(*value);
    };
    BridgeLaunchExperimentConfig config;
    config.resolvePythonSymlinks = isOn(settings::kBridgeResolvePythonSymlinks);
    config.sanitizeEnv = isOn(settings::kBridgeSanitizeEnv);
    if (auto name = settings::read(environment, settings::kBridgeLaunchQoS)) {
        std::transform(name->begin(), name->end(), name->begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto qos : {LaunchQoS::userInteractive, LaunchQoS::userInitiated, LaunchQoS::utility,
                               LaunchQoS::background}) {
            std::string candidate = toString(qos);
            std::transform(candidate.begin(), candidate.end(), candidate.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (*name == candidate) {
                config.launchQoS = qos;
            }
        }
    }
    return config;
}

}  // namespace orvalen::bridge

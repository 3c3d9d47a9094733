// EnergySourceReadersTests.cpp: the /sys readers behind the energy policy, over attribute trees
// the test writes (the same files the kernel shows). The idle time's reader is CaptureX11's
// (XcbIdleTimeTests).
#include <Platform/PowerProfile.sysfs.adapter.h>
#include <Platform/PowerSupply.sysfs.adapter.h>
#include <Platform/ThermalSensor.sysfs.adapter.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvalen::platform {
namespace {

using capture::PowerSource;
using capture::ThermalState;
using Tree = std::map<std::string, std::string>;  // relative file -> contents

std::filesystem::path writeTree(const testing::TemporaryHome& home, const std::string& root,
                                const Tree& files) {
    std::filesystem::create_directories(home.path() / root);
    for (const auto& [file, contents] : files) {
        home.writeFile(std::filesystem::path(root) / file, contents + "\n");
    }
    return home.path() / root;
}

TEST(SysfsPowerSupply, ReadsBatteryAndMainsLikeTheDesktopShowsThem) {
    struct Case {
        const char* name;
        Tree files;
        PowerSource expected;
    };
    const Case cases[] = {
        {"no supplies at all", {}, {false, 100}},
        {"mains only (a desktop)", {{"AC/type", "Mains"}, {"AC/online", "1"}}, {false, 100}},
        {"laptop on mains, charging",
         {{"AC/type", "Mains"},
          {"AC/online", "1"},
          {"BAT0/type", "Battery"},
          {"BAT0/capacity", "40"},
          {"BAT0/status", "Charging"}},
         {false, 40}},
        {"laptop unplugged",
         {{"AC/type", "Mains"}, {"AC/online", "0"}, {"BAT0/type", "Battery"}, {"BAT0/capacity", "24"}},
         {true, 24}},
        {"USB-C charger online",
         {{"ucsi-source-psy-1/type", "USB"},
          {"ucsi-source-psy-1/online", "1"},
          {"BAT0/type", "Battery"},
          {"BAT0/capacity", "70"}},
         {false, 70}},
        {"no mains listed: the battery's status decides",
         {{"BAT0/type", "Battery"}, {"BAT0/capacity", "80"}, {"BAT0/status", "Discharging"}},
         {true, 80}},
        {"no mains listed, battery full", {{"BAT0/type", "Battery"}, {"BAT0/status", "Full"}}, {false, 100}},
        {"a mouse's battery is not the machine's",
         {{"hid-mouse-battery/type", "Battery"},
          {"hid-mouse-battery/scope", "Device"},
          {"hid-mouse-battery/capacity", "5"},
          {"hid-mouse-battery/status", "Discharging"}},
         {false, 100}},
        {"first battery by name, unreadable capacity",
         {{"AC/type", "Mains"},
          {"AC/online", "0"},
          {"BAT0/type", "Battery"},
          {"BAT0/capacity", "n/a"},
          {"BAT1/type", "Battery"},
          {"BAT1/capacity", "10"}},
         {true, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryHome home;
        SysfsPowerSupply supply(writeTree(home, "power_supply", c.files));
        const PowerSource source = supply.read();
        EXPECT_EQ(source.onBattery, c.expected.onBattery);
        EXPECT_EQ(source.levelPercent, c.expected.levelPercent);
    }
    EXPECT_EQ(SysfsPowerSupply("/nonexistent/power_supply").read().levelPercent, 100);
}

TEST(SysfsThermalSensor, HottestZoneAgainstItsTripPoints) {
    const Tree cpuTrips = {
        {"thermal_zone0/trip_point_0_type", "active"},   {"thermal_zone0/trip_point_0_temp", "60000"},
        {"thermal_zone0/trip_point_1_type", "passive"},  {"thermal_zone0/trip_point_1_temp", "85000"},
        {"thermal_zone0/trip_point_2_type", "critical"}, {"thermal_zone0/trip_point_2_temp", "105000"}};
    struct Case {
        const char* name;
        std::string cpuTemperature;
        Tree extra;
        ThermalState expected;
    };
    const Case cases[] = {
        {"cool", "45000", {}, ThermalState::nominal},
        {"fans on", "60000", {}, ThermalState::fair},
        {"throttling", "90000", {}, ThermalState::serious},
        {"at the critical trip", "105000", {}, ThermalState::critical},
        {"another zone is hot",
         "45000",
         {{"thermal_zone1/temp", "70000"},
          {"thermal_zone1/trip_point_0_type", "hot"},
          {"thermal_zone1/trip_point_0_temp", "68000"}},
         ThermalState::critical},
        {"disabled trip at 0 ignored",
         "45000",
         {{"thermal_zone1/temp", "30000"},
          {"thermal_zone1/trip_point_0_type", "passive"},
          {"thermal_zone1/trip_point_0_temp", "0"}},
         ThermalState::nominal},
        {"cooling devices are not zones",
         "45000",
         {{"cooling_device0/cur_state", "3"}},
         ThermalState::nominal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryHome home;
        Tree files = cpuTrips;
        files["thermal_zone0/temp"] = c.cpuTemperature;
        files.insert(c.extra.begin(), c.extra.end());
        EXPECT_EQ(SysfsThermalSensor(writeTree(home, "thermal", files)).read(), c.expected);
    }
    EXPECT_EQ(SysfsThermalSensor("/nonexistent/thermal").read(), ThermalState::nominal);
}

TEST(SysfsPowerProfile, OnlyLowPowerCounts) {
    testing::TemporaryHome home;
    for (const auto& [profile, expected] : std::map<std::string, bool>{
             {"low-power", true}, {"balanced", false}, {"performance", false}, {"quiet", false}}) {
        SCOPED_TRACE(profile);
        EXPECT_EQ(SysfsPowerProfile(home.writeFile("platform_profile", profile + "\n")).isLowPowerMode(),
                  expected);
    }
    EXPECT_FALSE(SysfsPowerProfile(home.path() / "missing").isLowPowerMode());
}

}  // namespace
}  // namespace orvalen::platform

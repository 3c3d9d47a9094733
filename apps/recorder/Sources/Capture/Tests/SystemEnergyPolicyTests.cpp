// SystemEnergyPolicyTests.cpp: the mode rules and the demand table, and the policy's poll driven by
// a hand-moved clock over fake readers.
#include <Capture/SystemEnergyPolicy.h>

#include <OrvalenTestSupport/RunBlocking.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalen::capture {
namespace {

using orvalen::testing::ManualTaskClock;
using orvalen::testing::ScopedLogCapture;
using testing::runBlocking;

// What the fake readers report; the test changes it between polls.
struct Readings {
    ThermalState thermal = ThermalState::nominal;
    bool lowPowerMode = false;
    PowerSource power;
    double idleSeconds = 0;
};

struct FakePowerSupply final : PowerSupply {
    explicit FakePowerSupply(const Readings& r) : readings(r) {}
    PowerSource read() override { return readings.power; }
    const Readings& readings;
};
struct FakeThermalSensor final : ThermalSensor {
    explicit FakeThermalSensor(const Readings& r) : readings(r) {}
    ThermalState read() override { return readings.thermal; }
    const Readings& readings;
};
struct FakePowerProfile final : PowerProfile {
    explicit FakePowerProfile(const Readings& r) : readings(r) {}
    bool isLowPowerMode() override { return readings.lowPowerMode; }
    const Readings& readings;
};
struct FakeIdleTime final : IdleTime {
    explicit FakeIdleTime(const Readings& r) : readings(r) {}
    double secondsSinceLastInput() override { return readings.idleSeconds; }
    const Readings& readings;
};

EnergySources fakeSources(const Readings& readings) {
    return {std::make_unique<FakePowerSupply>(readings), std::make_unique<FakeThermalSensor>(readings),
            std::make_unique<FakePowerProfile>(readings), std::make_unique<FakeIdleTime>(readings)};
}

TEST(SystemEnergyPolicy, ModeRulesFirstMatchWins) {
    const PowerSource mains{false, 100};
    struct Case {
        const char* name;
        ThermalState thermal;
        bool lowPower;
        PowerSource power;
        double idle;
        EnergyMode expected;
    };
    const Case cases[] = {
        {"serious heat beats idle mains", ThermalState::serious, false, mains, 1000, EnergyMode::suspended},
        {"critical heat beats low power", ThermalState::critical, true, {true, 5}, 0, EnergyMode::suspended},
        {"low power on mains", ThermalState::nominal, true, mains, 1000, EnergyMode::conservation},
        {"battery 24%", ThermalState::nominal, false, {true, 24}, 0, EnergyMode::conservation},
        {"battery 25%", ThermalState::nominal, false, {true, 25}, 0, EnergyMode::balanced},
        {"battery ignores idle", ThermalState::nominal, false, {true, 80}, 5000, EnergyMode::balanced},
        {"fair heat on mains, idle", ThermalState::fair, false, mains, 5000, EnergyMode::balanced},
        {"idle 299 s", ThermalState::nominal, false, mains, 299.9, EnergyMode::performance},
        {"idle 300 s", ThermalState::nominal, false, mains, 300, EnergyMode::opportunity},
        {"mains, busy user", ThermalState::nominal, false, mains, 0, EnergyMode::performance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemEnergyPolicy::decideMode(c.thermal, c.lowPower, c.power, c.idle), c.expected);
    }
}

TEST(SystemEnergyPolicy, DemandTableAndIdleCeilings) {
    using Seconds = DemandRate::Seconds;
    struct Row {
        EnergyMode mode;
        DemandRate vlm;
        DemandRate llm;
    };
    const Row table[] = {
        {EnergyMode::opportunity, DemandRate::immediate(), DemandRate::immediate()},
        {EnergyMode::performance, DemandRate::immediate(), DemandRate::after(Seconds(5.0))},
        {EnergyMode::balanced, DemandRate::after(Seconds(10.0)), DemandRate::after(Seconds(60.0))},
        {EnergyMode::conservation, DemandRate::after(Seconds(60.0)), DemandRate::skip()},
        {EnergyMode::suspended, DemandRate::skip(), DemandRate::skip()},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(std::string(describe(row.mode)));
        EXPECT_EQ(SystemEnergyPolicy::demandRateIn(row.mode, JobType::vlm), row.vlm);
        EXPECT_EQ(SystemEnergyPolicy::demandRateIn(row.mode, JobType::llm), row.llm);
    }
    EXPECT_NE(DemandRate::after(Seconds(5.0)), DemandRate::after(Seconds(10.0)));
    EXPECT_EQ(describe(JobType::vlm), "vlm");
    EXPECT_EQ(describe(JobType::llm), "llm");
}

TEST(SystemEnergyPolicy, PollRecomputesAndLogsOnlyChanges) {
    asio::io_context context;
    ManualTaskClock clock;
    Readings readings;  // mains, nominal, busy: performance, the starting mode
    ScopedLogCapture logs;
    auto policy = std::make_unique<SystemEnergyPolicy>(context.get_executor(), clock, fakeSources(readings));

    EXPECT_EQ(runBlocking(context, policy->currentMode()), EnergyMode::performance);
    EXPECT_TRUE(logs.messagesStartingWith("[EnergyPolicy]").empty()) << "no change, no line";
    EXPECT_EQ(clock.sleeperCount(), 1U);

    readings.power = {true, 42};
    readings.idleSeconds = 61.9;
    clock.advance(SystemEnergyPolicy::kPollInterval - std::chrono::milliseconds(1));
    context.poll();
    EXPECT_EQ(runBlocking(context, policy->currentMode()), EnergyMode::performance) << "before the poll";
    clock.advance(std::chrono::milliseconds(1));
    context.poll();
    EXPECT_EQ(runBlocking(context, policy->currentMode()), EnergyMode::balanced);
    EXPECT_EQ(runBlocking(context, policy->demandRate(JobType::llm)),
              DemandRate::after(DemandRate::Seconds(60)));
    EXPECT_EQ(runBlocking(context, policy->maxIdleInterval(JobType::vlm)).count(), 120.0);
    EXPECT_EQ(runBlocking(context, policy->maxIdleInterval(JobType::llm)).count(), 300.0);

    readings = Readings{ThermalState::fair, true, {false, 100}, 0};
    clock.advance(SystemEnergyPolicy::kPollInterval);
    context.poll();
    readings.thermal = ThermalState::critical;
    clock.advance(SystemEnergyPolicy::kPollInterval);
    context.poll();
    const std::vector<std::string> expected = {
        "[EnergyPolicy] Mode: performance \u2192 balanced (thermal=0 battery=42% lowPower=false idle=61s)",
        "[EnergyPolicy] Mode: balanced \u2192 conservation (thermal=1 battery=AC lowPower=true idle=0s)",
        "[EnergyPolicy] Mode: conservation \u2192 suspended (thermal=3 battery=AC lowPower=true idle=0s)",
    };
    EXPECT_EQ(logs.messagesStartingWith("[EnergyPolicy]"), expected);

    // Once the policy is gone, the poll ends at its next wake instead of reading freed sources.
    policy.reset();
    clock.advance(SystemEnergyPolicy::kPollInterval);
    context.poll();
    EXPECT_EQ(clock.sleeperCount(), 0U);
}

TEST(SystemEnergyPolicy, FirstRecomputationLogsWhenTheModeIsNotPerformance) {
    asio::io_context context;
    ManualTaskClock clock;
    Readings readings{ThermalState::nominal, false, {false, 100}, 4000};
    ScopedLogCapture logs;
    SystemEnergyPolicy policy(context.get_executor(), clock, fakeSources(readings));
    EXPECT_EQ(runBlocking(context, policy.currentMode()), EnergyMode::opportunity);
    EXPECT_EQ(runBlocking(context, policy.demandRate(JobType::llm)), DemandRate::immediate());
    EXPECT_EQ(logs.messagesStartingWith("[EnergyPolicy]"),
              std::vector<std::string>{"[EnergyPolicy] Mode: performance \u2192 opportunity (thermal=0 "
                                       "battery=AC lowPower=false idle=4000s)"});
}

}  // namespace
}  // namespace orvalen::capture

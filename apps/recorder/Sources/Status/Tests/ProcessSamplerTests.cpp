// ProcessSamplerTests.cpp: the recorder's and the bridge's figures over a process table and a
// clock the test moves: priming, the one-core percentage, and what resets or keeps the state.
#include <Status/ProcessSampler.h>

#include "StatusFakes.h"

#include <OrvalenTestSupport/ManualClock.h>

#include <gtest/gtest.h>

namespace orvalen::status {
namespace {

using namespace std::chrono_literals;
using testing::FakeProcessTable;

constexpr std::int32_t kBridge = 4242;
constexpr std::uint64_t kRss = 1'500'000'000;

class ProcessSamplerTest : public ::testing::Test {
protected:
    // The bridge has used `cpu` in total and holds kRss.
    void bridgeUsed(std::chrono::nanoseconds cpu, std::int32_t processId = kBridge) {
        table.processes[processId] = {kRss, cpu};
    }

    FakeProcessTable table;
    orvalen::testing::ManualClock clock;
    ProcessSampler sampler{table, clock};
};

TEST_F(ProcessSamplerTest, ReportsTheRecordersOwnMemoryOrZero) {
    EXPECT_EQ(sampler.selfProcessRSS(), 0u);
    table.selfBytes = 123'456'789;
    EXPECT_EQ(sampler.selfProcessRSS(), 123'456'789u);
}

TEST_F(ProcessSamplerTest, TheFirstSamplePrimesAndTheNextAveragesOverTheInterval) {
    bridgeUsed(3s);
    EXPECT_EQ(sampler.bridgeProcessRSS(kBridge), (BridgeProcessSample{kRss, 0}));
    clock.advance(2s);
    bridgeUsed(4s);  // one second of processor time in two seconds
    EXPECT_EQ(sampler.bridgeProcessRSS(kBridge), (BridgeProcessSample{kRss, 50}));
    clock.advance(1s);
    bridgeUsed(7s);  // three cores busy for the whole second: not clamped
    EXPECT_DOUBLE_EQ(sampler.bridgeProcessRSS(kBridge).cpuPct, 300);
}

TEST_F(ProcessSamplerTest, NoProcessClearsTheStateAndANewOnePrimesAgain) {
    bridgeUsed(3s);
    sampler.bridgeProcessRSS(kBridge);
    clock.advance(2s);
    EXPECT_EQ(sampler.bridgeProcessRSS(0), (BridgeProcessSample{0, 0}));
    EXPECT_EQ(sampler.bridgeProcessRSS(-1), (BridgeProcessSample{0, 0}));
    EXPECT_EQ(table.reads, std::vector<std::int32_t>{kBridge}) << "no process id below 1 is looked up";
    bridgeUsed(5s);
    EXPECT_EQ(sampler.bridgeProcessRSS(kBridge).cpuPct, 0) << "primes again after the reset";

    bridgeUsed(9s, kBridge + 1);
    clock.advance(2s);
    EXPECT_EQ(sampler.bridgeProcessRSS(kBridge + 1).cpuPct, 0) << "a new bridge primes afresh";
    clock.advance(2s);
    bridgeUsed(10s, kBridge + 1);
    EXPECT_DOUBLE_EQ(sampler.bridgeProcessRSS(kBridge + 1).cpuPct, 50);
}

TEST_F(ProcessSamplerTest, ABridgeThatUsedNoTimeYetGivesNoBaseToAverageFrom) {
    bridgeUsed(0s);
    sampler.bridgeProcessRSS(kBridge);
    clock.advance(2s);
    bridgeUsed(1s);
    EXPECT_EQ(sampler.bridgeProcessRSS(kBridge).cpuPct, 0) << "still priming";
    clock.advance(2s);
    bridgeUsed(2s);
    EXPECT_DOUBLE_EQ(sampler.bridgeProcessRSS(kBridge).cpuPct, 50);
}

TEST_F(ProcessSamplerTest, AnUnreadableSampleKeepsTheLastGoodOne) {
    bridgeUsed(1s);
    sampler.bridgeProcessRSS(kBridge);
    table.processes.clear();  // gone, or not visible for a moment
    clock.advance(2s);
    EXPECT_EQ(sampler.bridgeProcessRSS(kBridge), (BridgeProcessSample{0, 0}));
    clock.advance(2s);
    EXPECT_EQ(sampler.bridgeProcessRSS(kBridge), (BridgeProcessSample{0, 0}));
    clock.advance(4s);
    bridgeUsed(5s);
    EXPECT_DOUBLE_EQ(sampler.bridgeProcessRSS(kBridge).cpuPct, 50) << "four seconds over the whole eight";
}

TEST_F(ProcessSamplerTest, TimeGoingBackwardsGivesZeroAndMovesTheReferenceOn) {
    struct Case {
        const char* name;
        std::chrono::seconds clockStep;
        std::chrono::seconds cpuAfter;
    };
    const Case cases[] = {
        {"processor time went backwards", 2s, 1s},
        {"the clock went backwards", -2s, 6s},
        {"the clock stood still", 0s, 6s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessSampler fresh(table, clock);
        bridgeUsed(4s);
        fresh.bridgeProcessRSS(kBridge);
        clock.advance(c.clockStep);
        bridgeUsed(c.cpuAfter);
        EXPECT_EQ(fresh.bridgeProcessRSS(kBridge), (BridgeProcessSample{kRss, 0}));
        clock.advance(2s);
        bridgeUsed(c.cpuAfter + 1s);
        EXPECT_DOUBLE_EQ(fresh.bridgeProcessRSS(kBridge).cpuPct, 50) << "the new readings are the reference";
    }
}

TEST_F(ProcessSamplerTest, TwoOwnersSampleOneBridgeOverTheirOwnIntervals) {
    ProcessSampler monitor(table, clock);
    ProcessSampler menu(table, clock);
    bridgeUsed(1s);
    monitor.bridgeProcessRSS(kBridge);
    menu.bridgeProcessRSS(kBridge);
    clock.advance(2s);
    bridgeUsed(2s);
    EXPECT_DOUBLE_EQ(monitor.bridgeProcessRSS(kBridge).cpuPct, 50);
    clock.advance(2s);
    bridgeUsed(2s);
    EXPECT_DOUBLE_EQ(monitor.bridgeProcessRSS(kBridge).cpuPct, 0);
    EXPECT_DOUBLE_EQ(menu.bridgeProcessRSS(kBridge).cpuPct, 25)
        << "the menu's interval is its own four seconds";
}

TEST(ProcessSampler, ShowsBytesAsUnroundedGigabytesOf2To30) {
    EXPECT_EQ(gigabytes(0), 0);
    EXPECT_EQ(gigabytes(1ULL << 30), 1);
    EXPECT_EQ(gigabytes(3ULL << 29), 1.5);
    EXPECT_DOUBLE_EQ(gigabytes(1'000'000'000), 0.9313225746154785);
}

}  // namespace
}  // namespace orvalen::status

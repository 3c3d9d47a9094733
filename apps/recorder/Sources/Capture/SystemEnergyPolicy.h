// SystemEnergyPolicy.h: the recorder's energy policy. Classifies the machine into an EnergyMode from
// the thermal state, the low-power profile, the power source and the user's idle time, and answers
// the inference queue's demand-rate questions from fixed tables.
//
// Actor on its own strand. The mode is recomputed once right after construction and then once a
// minute on the given clock; until the first recomputation has run the mode is `performance`.
// The readers offer no change notifications on Linux, so every change takes effect at the next poll.
// The poll holds the policy's state weakly and ends by itself after the policy is destroyed.
#pragma once

#include <Capture/EnergyPolicy.port.h>
#include <Capture/EnergySources.port.h>
#include <Foundation/Actor.h>
#include <Foundation/TaskClock.h>

#include <chrono>
#include <memory>

namespace orvalen::capture {

class SystemEnergyPolicy final : public EnergyPolicyProtocol {
public:
    static constexpr std::chrono::seconds kPollInterval{60};

    // `clock` must outlive the io_context that `executor` belongs to.
    SystemEnergyPolicy(Executor executor, TaskClock& clock, EnergySources sources);
    ~SystemEnergyPolicy() override;
    SystemEnergyPolicy(const SystemEnergyPolicy&) = delete;
    SystemEnergyPolicy& operator=(const SystemEnergyPolicy&) = delete;

    asio::awaitable<EnergyMode> currentMode() override;
    asio::awaitable<DemandRate> demandRate(JobType type) override;
    asio::awaitable<DemandRate::Seconds> maxIdleInterval(JobType type) override;

    // The mode rules, first match wins. Exposed for the policy's table test.
    static EnergyMode decideMode(ThermalState thermal, bool lowPowerMode, PowerSource power,
                                 double idleSeconds);
    static DemandRate demandRateIn(EnergyMode mode, JobType type);

private:
    struct State;
    static asio::awaitable<void> monitor(std::weak_ptr<State> weakState, TaskClock& clock);
    static void recomputeMode(State& state);

    std::shared_ptr<State> state_;  // strand
};

}  // namespace orvalen::capture

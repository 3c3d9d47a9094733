// SystemEnergyPolicy.cpp: the mode rules, the demand table and the monitoring poll.
#include <Capture/SystemEnergyPolicy.h>

#include <Foundation/Log.h>

#include <string>

namespace orvalen::capture {

struct SystemEnergyPolicy::State {
    State(Executor executor, EnergySources energySources)
        : strand(asio::make_strand(std::move(executor))), sources(std::move(energySources)) {}
    Strand strand;
    EnergySources sources;
    EnergyMode mode = EnergyMode::performance;  // strand
};

SystemEnergyPolicy::SystemEnergyPolicy(Executor executor, TaskClock& clock, EnergySources sources)
    : state_(std::make_shared<State>(std::move(executor), std::move(sources))) {
    asio::co_spawn(state_->strand, monitor(state_, clock), LogUncaught{"[EnergyPolicy]"});
}

SystemEnergyPolicy::~SystemEnergyPolicy() = default;

asio::awaitable<void> SystemEnergyPolicy::monitor(std::weak_ptr<State> weakState, TaskClock& clock) {
    for (;;) {
        {
            const std::shared_ptr<State> state = weakState.lock();
            if (!state) {
                co_return;
            }
            recomputeMode(*state);
        }
        co_await clock.sleepFor(kPollInterval);
    }
}

void SystemEnergyPolicy::recomputeMode(State& state) {
    const ThermalState thermal = state.sources.thermalSensor->read();
    const bool lowPowerMode = state.sources.powerProfile->isLowPowerMode();
    const PowerSource power = state.sources.powerSupply->read();
    const double idleSeconds = state.sources.idleTime->secondsSinceLastInput();
    const EnergyMode mode = decideMode(thermal, lowPowerMode, power, idleSeconds);
    if (mode == state.mode) {
        return;
    }
    const std::string battery = power.onBattery ? std::to_string(power.levelPercent) + "%" : "AC";
    log("[EnergyPolicy] Mode: " + std::string(describe(state.mode)) + " \u2192 " +
        std::string(describe(mode)) + " (thermal=" + std::to_string(static_cast<int>(thermal)) +
        " battery=" + battery + " lowPower=" + (lowPowerMode ? "true" : "false") +
        " idle=" + std::to_string(static_cast<long long>(idleSeconds)) + "s)");
    state.mode = mode;
}

EnergyMode SystemEnergyPolicy::decideMode(ThermalState thermal, bool lowPowerMode, PowerSource power,
                                          double idleSeconds) {
    if (thermal == ThermalState::serious || thermal == ThermalState::critical) {
        return EnergyMode::suspended;
    }
    if (lowPowerMode || (power.onBattery && power.levelPercent < 25)) {
        return EnergyMode::conservation;
    }
    if (power.onBattery || thermal == ThermalState::fair) {
        return EnergyMode::balanced;
    }
    if (idleSeconds >= 300 && thermal == ThermalState::nominal) {
        return EnergyMode::opportunity;
    }
    return EnergyMode::performance;
}

DemandRate SystemEnergyPolicy::demandRateIn(EnergyMode mode, JobType type) {
    using Seconds = DemandRate::Seconds;
    const bool vlm = type == JobType::vlm;
    switch (mode) {
        case EnergyMode::opportunity:
            return DemandRate::immediate();
        case EnergyMode::performance:
            return vlm ? DemandRate::immediate() : DemandRate::after(Seconds(5.0));
        case EnergyMode::balanced:
            return DemandRate::after(Seconds(vlm ? 10.0 : 60.0));
        case EnergyMode::conservation:
            return vlm ? DemandRate::after(Seconds(60.0)) : DemandRate::skip();
        case EnergyMode::suspended:
            return DemandRate::skip();
    }
    return DemandRate::skip();
}

asio::awaitable<EnergyMode> SystemEnergyPolicy::currentMode() {
    co_return co_await onStrand(
        state_->strand,
        [](std::shared_ptr<State> state) -> asio::awaitable<EnergyMode> { co_return state->mode; }(state_));
}

asio::awaitable<DemandRate> SystemEnergyPolicy::demandRate(JobType type) {
    co_return demandRateIn(co_await currentMode(), type);
}

asio::awaitable<DemandRate::Seconds> SystemEnergyPolicy::maxIdleInterval(JobType type) {
    co_return DemandRate::Seconds(type == JobType::vlm ? 120.0 : 300.0);
}

}  // namespace orvalen::capture

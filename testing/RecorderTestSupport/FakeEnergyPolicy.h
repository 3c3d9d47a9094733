// FakeEnergyPolicy.h: an energy policy whose mode and demand rates a test sets by hand. It counts
// the rate questions, so tests can see how often the demand loops asked.
#pragma once

#include <Capture/EnergyPolicy.port.h>

#include <asio.hpp>

#include <chrono>
#include <map>

namespace orvalen::testing {

class FakeEnergyPolicy final : public capture::EnergyPolicyProtocol {
public:
    using DemandRate = capture::DemandRate;
    using EnergyMode = capture::EnergyMode;
    using JobType = capture::JobType;
    using Seconds = std::chrono::duration<double>;

    EnergyMode mode = EnergyMode::performance;
    std::map<JobType, DemandRate> rates = {{JobType::vlm, DemandRate::immediate()},
                                           {JobType::llm, DemandRate::after(Seconds(5))}};
    int rateQuestions = 0;

    asio::awaitable<EnergyMode> currentMode() override { co_return mode; }
    asio::awaitable<DemandRate> demandRate(JobType type) override {
        ++rateQuestions;
        co_return rates.at(type);
    }
    asio::awaitable<DemandRate::Seconds> maxIdleInterval(JobType type) override {
        co_return type == JobType::vlm ? Seconds(120) : Seconds(300);
    }
};

}  // namespace orvalen::testing

// EnergyPolicy.port.h: how eagerly the recorder may run model work right now.
//
// The inference queue asks the policy before each round of asking a producer for work. The policy
// classifies the machine's situation into an EnergyMode and answers a DemandRate per JobType. The
// queue holds the policy only through EnergyPolicyProtocol; SystemEnergyPolicy is the recorder's
// implementation. The policy is an actor: every member is reached asynchronously from outside.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <string_view>

namespace orvalen::capture {

enum class EnergyMode { opportunity, performance, balanced, conservation, suspended };

// "opportunity", "performance", ...: the case name.
std::string_view describe(EnergyMode mode);

enum class JobType {
    vlm,  // frame analysis by the vision-language model
    llm,  // text generation
};

// "vlm" or "llm".
std::string_view describe(JobType type);

// The verdict for one kind of work: wait `delay` before asking the producer (after), ask now
// (immediate) or do not ask now (skip).
class DemandRate {
public:
    enum class Kind { after, immediate, skip };
    using Seconds = std::chrono::duration<double>;

    // skip; asio needs a default value to carry a DemandRate out of a coroutine.
    DemandRate() : DemandRate(Kind::skip, Seconds(0)) {}
    static DemandRate after(Seconds delay) { return DemandRate(Kind::after, delay); }
    static DemandRate immediate() { return DemandRate(Kind::immediate, Seconds(0)); }
    static DemandRate skip() { return DemandRate(Kind::skip, Seconds(0)); }

    Kind kind() const { return kind_; }
    // The wait of an `after` verdict; zero for the other kinds.
    Seconds delay() const { return delay_; }

    friend bool operator==(const DemandRate&, const DemandRate&) = default;

private:
    DemandRate(Kind kind, Seconds delay) : kind_(kind), delay_(delay) {}
    Kind kind_;
    Seconds delay_;
};

class EnergyPolicyProtocol {
public:
    virtual ~EnergyPolicyProtocol() = default;
    virtual asio::awaitable<EnergyMode> currentMode() = 0;
    virtual asio::awaitable<DemandRate> demandRate(JobType type) = 0;
    // The longest wait the queue's demand loop for `type` may reach while its producer keeps
    // finding no work.
    virtual asio::awaitable<DemandRate::Seconds> maxIdleInterval(JobType type) = 0;
};

}  // namespace orvalen::capture

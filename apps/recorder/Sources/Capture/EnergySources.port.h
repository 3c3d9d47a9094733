// EnergySources.port.h: the machine readings the energy policy decides from. Each reader is read
// afresh at every recomputation and never fails: a reading the platform cannot give falls back to
// the value that lets work run (mains power at 100 %, nominal temperature, no low-power mode, no
// idle time). Implemented over /sys and the X screensaver extension in Platform/, and by fakes in
// tests. Called on the energy policy's strand.
#pragma once

#include <memory>

namespace orvalen::capture {

struct PowerSource {
    bool onBattery = false;
    int levelPercent = 100;  // battery charge; 100 when there is no battery
};

class PowerSupply {
public:
    virtual ~PowerSupply() = default;
    virtual PowerSource read() = 0;
};

// How hot the machine runs, from cool to "reduce work now". Its number (0 to 3) is what the
// policy's log line shows.
enum class ThermalState { nominal = 0, fair = 1, serious = 2, critical = 3 };

class ThermalSensor {
public:
    virtual ~ThermalSensor() = default;
    virtual ThermalState read() = 0;
};

class PowerProfile {
public:
    virtual ~PowerProfile() = default;
    // The user or the system asked the machine to save power.
    virtual bool isLowPowerMode() = 0;
};

class IdleTime {
public:
    virtual ~IdleTime() = default;
    // Seconds since the last keyboard or pointer input in the session.
    virtual double secondsSinceLastInput() = 0;
};

struct EnergySources {
    std::unique_ptr<PowerSupply> powerSupply;
    std::unique_ptr<ThermalSensor> thermalSensor;
    std::unique_ptr<PowerProfile> powerProfile;
    std::unique_ptr<IdleTime> idleTime;
};

}  // namespace orvalen::capture

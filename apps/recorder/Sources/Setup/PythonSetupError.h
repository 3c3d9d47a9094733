// PythonSetupError.h: how building and running the managed Python environment can fail. The process
// runner raises processTimedOut; the environment's set-up raises the other cases. The start-up and
// repair paths show the description (what()).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvalen::setup {

// Where a command was when its time ran out: not started yet, or running.
enum class TimeoutPhase { launch, execution };
// "launch", "execution"
std::string toString(TimeoutPhase phase);

class PythonSetupError : public std::runtime_error {
public:
    enum class Case {
        venvCreationFailed,
        venvRemovalFailed,
        installFailed,
        processTimedOut,
        pythonNotFound,
        wheelhouseNotFound,
        verificationFailed,
    };

    // "Failed to create Python virtual environment: <text>"
    static PythonSetupError venvCreationFailed(const std::string& text);
    // "Failed to remove broken Python virtual environment: <text>"
    static PythonSetupError venvRemovalFailed(const std::string& text);
    // "Failed to install ML packages: <text>"
    static PythonSetupError installFailed(const std::string& text);
    // "Process timed out during <phase> after <seconds>s: <executable>"
    static PythonSetupError processTimedOut(const std::string& executable, std::int64_t seconds,
                                            TimeoutPhase phase);
    // "No compatible Python found (3.10–3.14 required). Install via: …"
    static PythonSetupError pythonNotFound();
    static PythonSetupError wheelhouseNotFound();
    static PythonSetupError verificationFailed();

    Case errorCase() const { return case_; }
    // The text of venvCreationFailed, venvRemovalFailed and installFailed; empty otherwise.
    const std::string& text() const { return text_; }
    // The payload of processTimedOut.
    const std::string& executable() const { return executable_; }
    std::int64_t seconds() const { return seconds_; }
    TimeoutPhase phase() const { return phase_; }

private:
    PythonSetupError(Case errorCase, const std::string& description);

    Case case_;
    std::string text_;
    std::string executable_;
    std::int64_t seconds_ = 0;
    TimeoutPhase phase_ = TimeoutPhase::launch;
};

// Where pythonNotFound sends the user for an interpreter.
inline constexpr const char* kPythonDownloadPage = "https://www.python.org/downloads/";

}  // namespace orvalen::setup

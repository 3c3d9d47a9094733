// PythonSetupError.cpp: the descriptions of the managed environment's errors.
#include "PythonSetupError.h"

namespace orvalen::setup {

std::string toString(TimeoutPhase phase) {
    switch (phase) {
        case TimeoutPhase::launch:
            return "launch";
        case TimeoutPhase::execution:
            return "execution";
    }
    return "execution";
}

PythonSetupError::PythonSetupError(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase) {}

PythonSetupError PythonSetupError::venvCreationFailed(const std::string& text) {
    PythonSetupError error(Case::venvCreationFailed, "Failed to create Python virtual environment: " + text);
    error.text_ = text;
    return error;
}

PythonSetupError PythonSetupError::venvRemovalFailed(const std::string& text) {
    PythonSetupError error(Case::venvRemovalFailed,
                           "Failed to remove broken Python virtual environment: " + text);
    error.text_ = text;
    return error;
}

PythonSetupError PythonSetupError::installFailed(const std::string& text) {
    PythonSetupError error(Case::installFailed, "Failed to install ML packages: " + text);
    error.text_ = text;
    return error;
}

PythonSetupError PythonSetupError::processTimedOut(const std::string& executable, std::int64_t seconds,
                                                   TimeoutPhase phase) {
    PythonSetupError error(Case::processTimedOut, "Process timed out during " + toString(phase) + " after " +
                                                      std::to_string(seconds) + "s: " + executable);
    error.executable_ = executable;
    error.seconds_ = seconds;
    error.phase_ = phase;
    return error;
}

PythonSetupError PythonSetupError::pythonNotFound() {
    return PythonSetupError(Case::pythonNotFound,
                            std::string("No compatible Python found (3.10–3.14 required). Install via: your "
                                        "distribution's package manager (for example apt install python3 "
                                        "python3-venv) or visit ") +
                                kPythonDownloadPage + ".");
}

PythonSetupError PythonSetupError::wheelhouseNotFound() {
    return PythonSetupError(
        Case::wheelhouseNotFound,
        "Verified Orvalen wheelhouse not found. The python-deps asset is missing or incomplete "
        "(expected wheels/ directory and requirements.txt).");
}

PythonSetupError PythonSetupError::verificationFailed() {
    return PythonSetupError(
        Case::verificationFailed,
        "Package installation verification failed — packages not importable after install.");
}

}  // namespace orvalen::setup

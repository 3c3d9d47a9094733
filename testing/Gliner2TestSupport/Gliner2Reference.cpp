#include "Gliner2Reference.h"

#include <OrvalenTestSupport/ChildProcess.h>

#include <stdexcept>

namespace orvalen::testing {

std::filesystem::path gliner2ReferenceScript() {
    return std::filesystem::path(ORVALEN_TESTING_FOLDER) / "gliner2_reference" / "reference.py";
}

void runGliner2Reference(const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
    std::vector<std::string> argv{"/usr/bin/python3", gliner2ReferenceScript().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess reference(argv);
    const auto exit = reference.waitFor(timeout);
    if (!exit) {
        throw std::runtime_error("reference.py " + arguments.front() + " still running after " +
                                 std::to_string(timeout.count()) + " s");
    }
    if (!exit->exited || exit->code != 0) {
        throw std::runtime_error("reference.py " + arguments.front() + " failed (" +
                                 (exit->exited ? "exit " : "signal ") + std::to_string(exit->code) +
                                 "): " + exit->standardError);
    }
}

}  // namespace orvalen::testing

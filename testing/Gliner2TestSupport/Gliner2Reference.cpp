#include "Gliner2Reference.h"

#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/ChildProcess.h>

#include <fstream>
#include <stdexcept>

namespace orvalen::testing {

std::filesystem::path gliner2ReferenceScript() {
    return testingFolder() / "gliner2_reference" / "reference.py";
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

nlohmann::json runGliner2ReferenceExtraction(const std::filesystem::path& folder, const nlohmann::json& cases,
                                             const std::filesystem::path& workFolder) {
    const std::filesystem::path casesFile = workFolder / "extraction-cases.json";
    const std::filesystem::path outputFile = workFolder / "extraction-expected.json";
    {
        std::ofstream out(casesFile);
        out << cases.dump();
    }
    runGliner2Reference({"extract", folder.string(), casesFile.string(), outputFile.string()});
    std::ifstream in(outputFile);
    return nlohmann::json::parse(in);
}

}  // namespace orvalen::testing

// Gliner2Reference.h: runs the GLiNER2 test reference (testing/gliner2_reference/reference.py) as a
// real child process with /usr/bin/python3 and the machine's numpy. It writes tiny random-weight model
// folders with the real file and tensor names, and float64 expected outputs computed independently of
// the C++ runtime; see the script's own help for its commands and file formats.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalen::testing {

std::filesystem::path gliner2ReferenceScript();

// Runs `reference.py <arguments...>`. Throws std::runtime_error carrying the script's standard error
// when it fails, or when it is still running at the deadline (it is then killed).
void runGliner2Reference(const std::vector<std::string>& arguments,
                         std::chrono::seconds timeout = std::chrono::seconds(240));

// Runs `reference.py extract` on the checkpoint in `folder` for `cases`, {"<name>": {"text", "schema",
// "threshold", "include_confidence", "include_spans"}}, through two files in `workFolder`, and returns
// its output, {"<name>": {"result", "margins"}}.
nlohmann::json runGliner2ReferenceExtraction(const std::filesystem::path& folder, const nlohmann::json& cases,
                                             const std::filesystem::path& workFolder);

}  // namespace orvalen::testing

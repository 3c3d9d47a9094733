// QueryToolRun.h: runs the real bin/orvalen-query as a child process in the test's home folder and
// checks what every run must hold: only one JSON envelope (or nothing) on standard output, its five
// keys with their types, and the exit status that goes with "ok".
#pragma once

#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalen::query::testing {

struct QueryRun {
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
    nlohmann::json reply;  // the parsed envelope, when standard output held one
};

using Environment = std::map<std::string, std::optional<std::string>>;

// The program's arguments without its path; TZ defaults to UTC unless the environment names one.
QueryRun runQuery(const std::vector<std::string>& arguments, Environment environment = {});

// Runs and asserts the envelope's shape (gtest failures name the arguments).
QueryRun runEnvelope(const std::vector<std::string>& arguments, Environment environment = {});

// The recorder database under the home folder's ~/.orvalen.
std::filesystem::path databasePath(const orvalen::testing::TemporaryHome& home);

}  // namespace orvalen::query::testing

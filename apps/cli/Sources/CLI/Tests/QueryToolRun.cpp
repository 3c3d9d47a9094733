#include "QueryToolRun.h"

#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace orvalen::query::testing {

QueryRun runQuery(const std::vector<std::string>& arguments, Environment environment) {
    std::vector<std::string> argv = {(executablePath().parent_path() / "orvalen-query").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    environment.try_emplace("TZ", "UTC");
    orvalen::testing::ChildProcess child(argv, environment);
    const auto exit = child.waitFor(std::chrono::seconds(20));
    QueryRun run;
    if (!exit || !exit->exited) {
        ADD_FAILURE() << "orvalen-query did not end by itself";
        return run;
    }
    run.exitCode = exit->code;
    run.standardOutput = exit->standardOutput;
    run.standardError = exit->standardError;
    run.reply = nlohmann::json::parse(run.standardOutput, nullptr, false);
    return run;
}

QueryRun runEnvelope(const std::vector<std::string>& arguments, Environment environment) {
    std::string trace;
    for (const std::string& argument : arguments) {
        trace += "[" + argument + "] ";
    }
    SCOPED_TRACE(trace);
    QueryRun run = runQuery(arguments, std::move(environment));
    const nlohmann::json& reply = run.reply;
    EXPECT_TRUE(reply.is_object()) << "standard output: " << run.standardOutput;
    if (!reply.is_object()) {
        return run;
    }
    EXPECT_TRUE(run.standardOutput.ends_with("}\n"));
    EXPECT_EQ(run.standardError, "");
    std::set<std::string> keys;
    for (const auto& [key, value] : reply.items()) {
        keys.insert(key);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"api_version", "data", "error", "meta", "ok"}));
    EXPECT_TRUE(reply["api_version"].is_number_integer());
    EXPECT_EQ(reply["api_version"], 2);
    if (reply["ok"] == true) {
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(reply["data"].is_object());
        EXPECT_TRUE(reply["meta"].is_object());
        EXPECT_TRUE(reply["error"].is_null());
    } else {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(reply["data"].is_null());
        EXPECT_TRUE(reply["meta"].is_null());
        const nlohmann::json& error = reply["error"];
        EXPECT_TRUE(error["code"].is_string() && error["message"].is_string() &&
                    error["timestamp"].is_string());
        EXPECT_EQ(error.size(), 3u);
        EXPECT_TRUE(error["timestamp"].get<std::string>().ends_with("Z"));
    }
    return run;
}

std::filesystem::path databasePath(const orvalen::testing::TemporaryHome& home) {
    return home.orvalenFolder() / "orvalen.db";
}

}  // namespace orvalen::query::testing

// ChildEnvironmentTests.cpp: a real child (/usr/bin/env) shows the environment it was started with:
// the test's own variables, with the overrides set and removed. It also proves the argument and
// environment arrays reach exec intact. A second child (/bin/cat) reads the standard input it was given.
#include <OrvalenTestSupport/ChildEnvironment.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace orvalen::testing {
namespace {

std::map<std::string, std::string> parseEnvOutput(const std::string& output) {
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

TEST(ChildEnvironment, ChildSeesTheTestsEnvironmentWithTheOverridesApplied) {
    const ScopedEnvironmentVariable kept("ORVALEN_CHILD_KEPT", "kept");
    const ScopedEnvironmentVariable replaced("ORVALEN_CHILD_REPLACED", "old");
    const ScopedEnvironmentVariable removed("ORVALEN_CHILD_REMOVED", "gone");
    ChildProcess child({"/usr/bin/env"}, {{"ORVALEN_CHILD_REPLACED", "new"},
                                          {"ORVALEN_CHILD_REMOVED", std::nullopt},
                                          {"ORVALEN_CHILD_NEVER_SET", std::nullopt},
                                          {"ORVALEN_CHILD_ADDED", "a=b c"},
                                          {"ORVALEN_CHILD_EMPTY", ""}});
    const std::optional<ChildProcess::Exit> exit = child.waitFor(std::chrono::seconds(30));
    ASSERT_TRUE(exit);
    ASSERT_TRUE(exit->exited && exit->code == 0) << exit->standardError;
    const std::map<std::string, std::string> seen = parseEnvOutput(exit->standardOutput);

    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"ORVALEN_CHILD_KEPT", "kept"},          {"ORVALEN_CHILD_REPLACED", "new"},
        {"ORVALEN_CHILD_REMOVED", std::nullopt}, {"ORVALEN_CHILD_NEVER_SET", std::nullopt},
        {"ORVALEN_CHILD_ADDED", "a=b c"},        {"ORVALEN_CHILD_EMPTY", ""},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        const auto found = seen.find(name);
        EXPECT_EQ(found == seen.end() ? std::nullopt : std::optional(found->second), expected);
    }
}

TEST(ChildEnvironment, ChildReadsTheGivenStandardInput) {
    const TemporaryHome home;
    const std::string lines = "first line\nsecond line\n";
    ChildProcess child({"/bin/cat"}, {}, home.writeFile("input.txt", lines));
    const std::optional<ChildProcess::Exit> exit = child.waitFor(std::chrono::seconds(30));
    ASSERT_TRUE(exit);
    ASSERT_TRUE(exit->exited && exit->code == 0) << exit->standardError;
    EXPECT_EQ(exit->standardOutput, lines);

    ChildProcess silent({"/bin/cat"});
    const std::optional<ChildProcess::Exit> silentExit = silent.waitFor(std::chrono::seconds(30));
    ASSERT_TRUE(silentExit);
    EXPECT_EQ(silentExit->standardOutput, "") << "without a file the child reads /dev/null";
}

}  // namespace
}  // namespace orvalen::testing

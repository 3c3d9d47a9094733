// PythonSetupVersionTests.cpp: the mlx version rule and the fixed place of the standalone
// interpreter.
#include <Setup/PythonSetup.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace orvalen::setup {
namespace {

TEST(PythonSetupVersion, ComparesDotSeparatedNumbersWithMissingAndUnreadablePartsAsZero) {
    struct Case {
        const char* version;
        const char* minimum;
        bool atLeast;
    };
    const Case cases[] = {
        {"0.31.2", "0.31.2", true},
        {"0.31", "0.31.2", false},
        {"0.31.2.post1", "0.31.2", true},
        {"0.31.2rc1", "0.31.2", true},  // reads 0, 31, 2
        {"0.31.1", "0.31.2", false},
        {"0.32.0", "0.31.2", true},
        {"1.0.dev0", "0.31.2", true},
        {"0.31", "0.31.0", true},
        {"0.31.0", "0.31", true},
        {"", "0.31.2", false},
        {"", "", true},
        {"0..31...2.", "0.31.2", true},  // empty parts are dropped
        {"x.31.2", "0.31.2", true},      // no leading digits: 0
        {"0.31.10", "0.31.9", true},     // numbers, not text
        {"0.3.99", "0.31.2", false},
        {"0.99999999999999999999999.0", "0.31.2", false},  // too large to read: 0
        {"0.٣١.2", "0.31.2", false},     // Arabic-Indic digits are numeric but no decimal number here
        {"0.31.2\xff", "0.31.2", true},  // a stray byte after the number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " >= " + c.minimum);
        EXPECT_EQ(PythonSetup::isVersion(c.version, c.minimum), c.atLeast);
    }
}

TEST(PythonSetupVersion, TheStandaloneInterpreterIsFoundOnlyAtItsFixedPlace) {
    testing::TemporaryHome home;
    const testing::MapEnvironment environment({{"HOME", home.path().string()}});

    const auto missing = PythonSetup::checkPythonAvailable(environment, {});
    ASSERT_TRUE(std::holds_alternative<PythonSetupError>(missing));
    EXPECT_EQ(std::get<PythonSetupError>(missing).errorCase(), PythonSetupError::Case::pythonNotFound);

    home.writeFile(".orvalen/assets/runtime/python-standalone/python/bin/python3", "#!/bin/sh\n");
    const auto found = PythonSetup::checkPythonAvailable(environment, {});
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(found));
    EXPECT_EQ(std::get<std::filesystem::path>(found), home.orvalenFolder() / "assets" / "runtime" /
                                                          "python-standalone" / "python" / "bin" / "python3");
}

TEST(PythonSetupVersion, TheEnvironmentAndItsInterpreterLiveUnderTheHomeFolder) {
    const testing::MapEnvironment environment({{"HOME", "/home/ana"}});
    EXPECT_EQ(PythonSetup::venvFolder(environment), "/home/ana/.orvalen/venv");
    EXPECT_EQ(PythonSetup::venvPythonPath(environment), "/home/ana/.orvalen/venv/bin/python3");
    const auto settings = ManagedVenvSettings::fromEnvironment(environment);
    EXPECT_EQ(settings.venvPath, PythonSetup::venvFolder(environment));
    EXPECT_EQ(settings.venvPath / "bin" / "python3", PythonSetup::venvPythonPath(environment))
        << "the bridge launches the interpreter ensureVenv returns";
}

}  // namespace
}  // namespace orvalen::setup

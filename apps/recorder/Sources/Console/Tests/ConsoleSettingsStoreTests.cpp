// ConsoleSettingsStoreTests.cpp: the onboarding outcome in the user's real settings file, under a temporary
// home with XDG_CONFIG_HOME pointing into it, across two runs of the view model; where the file goes
// without XDG_CONFIG_HOME; and settings that cannot be read or kept.
#include <ConsolePages/ConsoleViewModel.h>
#include <Console/ConsoleSettingsStore.qsettings.adapter.h>

#include <ConsolePages/Tests/ConsoleFakes.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace orvalen::console {
namespace {

using orvalen::testing::MapEnvironment;
using orvalen::testing::ScopedEnvironmentVariable;
using orvalen::testing::TemporaryHome;

TEST(QSettingsConsoleSettingsStore, KeepsTheOutcomeInTheSettingsFolderAcrossRuns) {
    const TemporaryHome home;
    const ScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", (home.path() / "config").string());
    testing::SetupAnswers answers;
    {
        QSettingsConsoleSettingsStore defaults;
        ConsoleViewModel model(defaults, testing::probesAnswering(answers));
        EXPECT_EQ(model.onboardingOutcome(), OnboardingOutcome::notCompleted);
        model.dismissOnboarding();
    }
    const std::filesystem::path file = home.path() / "config" / "Orvalen" / "orvalen.conf";
    ASSERT_TRUE(std::filesystem::exists(file)) << "written before the call returned";
    EXPECT_NE(TemporaryHome::readFile(file).find("dismissed"), std::string::npos);
    {
        QSettingsConsoleSettingsStore defaults;
        EXPECT_EQ(defaults.filePath(), file);
        ConsoleViewModel model(defaults, testing::probesAnswering(answers));
        EXPECT_EQ(model.onboardingOutcome(), OnboardingOutcome::dismissed);
        EXPECT_EQ(model.onboardingStage(), OnboardingStage::running);
        model.resetOnboardingForDebugging();
    }
    QSettingsConsoleSettingsStore defaults;
    EXPECT_EQ(defaults.string(kOnboardingOutcomeKey), std::nullopt) << "a reset removes the key";
}

TEST(QSettingsConsoleSettingsStore, SeesWhatAnotherInstanceWroteSince) {
    const TemporaryHome home;
    const MapEnvironment environment({{"HOME", home.path().string()}});
    QSettingsConsoleSettingsStore reader(environment);
    EXPECT_EQ(reader.filePath(), home.path() / ".config" / "Orvalen" / "orvalen.conf");
    QSettingsConsoleSettingsStore writer(environment);
    writer.setString(kOnboardingOutcomeKey, "activated");
    EXPECT_EQ(reader.string(kOnboardingOutcomeKey), "activated");
    writer.setString("some.other.key", "value, with a comma");
    EXPECT_EQ(reader.string("some.other.key"), "value, with a comma");
}

TEST(QSettingsConsoleSettingsStore, ValuesThatAreNotOneTextReadAsNothing) {
    const TemporaryHome home;
    home.writeFile(
        ".config/Orvalen/orvalen.conf",
        "[General]\norvalen.onboardingOutcome.v1=dismissed, activated\nbroken line without equals\n");
    const MapEnvironment environment({{"HOME", home.path().string()}});
    QSettingsConsoleSettingsStore defaults(environment);
    EXPECT_EQ(defaults.string(kOnboardingOutcomeKey), std::nullopt) << "a list is no outcome";
    testing::SetupAnswers answers;
    ConsoleViewModel model(defaults, testing::probesAnswering(answers));
    EXPECT_EQ(model.onboardingOutcome(), OnboardingOutcome::notCompleted);
}

TEST(QSettingsConsoleSettingsStore, WithoutAnyHomeNothingIsKeptAndNothingFails) {
    const MapEnvironment environment({{"XDG_CONFIG_HOME", "relative/config"}});
    QSettingsConsoleSettingsStore defaults(environment);
    EXPECT_EQ(defaults.filePath(), std::nullopt);
    defaults.setString(kOnboardingOutcomeKey, "dismissed");
    EXPECT_EQ(defaults.string(kOnboardingOutcomeKey), std::nullopt);
    defaults.remove(kOnboardingOutcomeKey);
}

TEST(QSettingsConsoleSettingsStore, AnUnwritableSettingsFolderLeavesTheRecorderRunning) {
    const TemporaryHome home;
    home.writeFile("config/Orvalen", "a file where the folder should be");
    const MapEnvironment environment(
        {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / "config").string()}});
    QSettingsConsoleSettingsStore defaults(environment);
    testing::SetupAnswers answers;
    ConsoleViewModel model(defaults, testing::probesAnswering(answers));
    model.dismissOnboarding();  // logged, not thrown
    EXPECT_EQ(model.onboardingOutcome(), OnboardingOutcome::dismissed) << "this run still knows";
    EXPECT_EQ(TemporaryHome::readFile(home.path() / "config" / "Orvalen"),
              "a file where the folder should be");
}

}  // namespace
}  // namespace orvalen::console

// RecommendedSetupProbesTests.cpp: the recommended set-up over this computer's real pieces, in a
// scratch home: the XDG autostart entry, the query tool in a folder of the PATH-folder setting,
// and the skill as the agent-skill installer puts it, read through the view model.
#include <ConsolePages/RecommendedSetupProbes.h>

#include "ConsoleFakes.h"

#include <Platform/LoginItem.xdg.adapter.h>
#include <Setup/AgentSkillInstaller.h>
#include <Setup/AgentTarget.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvalen::console {
namespace {

namespace fs = std::filesystem;

struct SystemFixture {
    fs::path home = orvalen::testing::createTemporaryFolder("orvalen-setup-probes-");
    fs::path pathFolder = home / "tools";
    orvalen::testing::MapEnvironment environment{{"HOME", home.string()},
                                                 {"ORVALEN_PATH_FOLDERS", pathFolder.string()}};
    platform::XdgAutostartLoginItem loginItem{"/usr/bin/orvalen", environment};
    bool captureAllowed = true;
    testing::MemoryConsoleSettingsStore defaults;
    orvalen::testing::ManualClock clock;
    ConsoleViewModel model{defaults,
                           systemSetupProbes([this] { return captureAllowed; }, loginItem, environment),
                           clock, std::make_unique<LocalShortTimeFormatter>("UTC", "en_US")};

    ~SystemFixture() {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
};

TEST(SystemSetupProbes, FreshHomeHasNothingSetUp) {
    SystemFixture fixture;
    fixture.model.refreshRecommendedSetup();
    EXPECT_FALSE(fixture.model.startAtLoginEnabled());
    EXPECT_FALSE(fixture.model.cliInstalled());
    EXPECT_FALSE(fixture.model.anyAgentInstalled());
    EXPECT_EQ(fixture.model.screenCaptureAccessState(), ScreenCaptureAccessState::granted);
}

TEST(SystemSetupProbes, SeesTheAutostartEntryTheQueryToolAndAnInstalledSkill) {
    SystemFixture fixture;
    fixture.loginItem.enable();
    fs::create_directories(fixture.pathFolder);
    std::ofstream(fixture.pathFolder / "orvalen-query") << "#!/bin/sh\n";
    // The last agent in the listing: every earlier path is tried and found missing first.
    setup::AgentSkillInstaller::install(setup::AgentTarget::goose, fixture.environment);
    fixture.captureAllowed = false;

    fixture.model.refreshRecommendedSetup();
    EXPECT_TRUE(fixture.model.startAtLoginEnabled());
    EXPECT_TRUE(fixture.model.cliInstalled());
    EXPECT_TRUE(fixture.model.anyAgentInstalled());
    EXPECT_EQ(fixture.model.screenCaptureAccessState(), ScreenCaptureAccessState::needsAttention);

    fixture.loginItem.disable();
    fs::remove(fixture.pathFolder / "orvalen-query");
    fs::remove(setup::AgentTarget(setup::AgentTarget::goose).installPath(fixture.environment));
    fixture.model.refreshRecommendedSetup();
    EXPECT_FALSE(fixture.model.startAtLoginEnabled());
    EXPECT_FALSE(fixture.model.cliInstalled());
    EXPECT_FALSE(fixture.model.anyAgentInstalled());
}

TEST(SystemSetupProbes, WithoutAHomeFolderNothingCountsAsInstalled) {
    orvalen::testing::MapEnvironment noHome{{"HOME", std::nullopt}};
    platform::XdgAutostartLoginItem loginItem{"/usr/bin/orvalen", noHome};
    testing::MemoryConsoleSettingsStore defaults;
    orvalen::testing::ManualClock clock;
    ConsoleViewModel model{defaults, systemSetupProbes([] { return true; }, loginItem, noHome), clock,
                           std::make_unique<LocalShortTimeFormatter>("UTC", "en_US")};
    model.refreshRecommendedSetup();
    EXPECT_FALSE(model.startAtLoginEnabled());
    EXPECT_FALSE(model.cliInstalled());
    EXPECT_FALSE(model.anyAgentInstalled());
    EXPECT_EQ(model.screenCaptureAccessState(), ScreenCaptureAccessState::granted)
        << "the preflight still counts";
}

}  // namespace
}  // namespace orvalen::console

// AgentsPagePresenterTests.cpp: the Agents page's logic over real skill folders in a temporary home,
// with the skill source named by ORVALEN_SKILL_PATH and an empty resource folder.
#include <ConsolePages/AgentsPagePresenter.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvalen::consolepages {
namespace {

namespace fs = std::filesystem;
using setup::AgentTarget;
using testing::MapEnvironment;
using testing::TemporaryHome;

struct Fixture {
    TemporaryHome home;
    fs::path resources = home.path() / "empty-resources";
    fs::path skill = home.writeFile("source/SKILL.md", "# orvalen-query skill\n");
    MapEnvironment environment{{"HOME", home.path().string()}, {"ORVALEN_SKILL_PATH", skill.string()}};
    testing::ScopedLogCapture quiet;

    Fixture() { fs::create_directories(resources); }
    fs::path installed(AgentTarget target) const { return target.installPath(environment); }
};

std::vector<std::string> badges(const AgentsPagePresenter& presenter) {
    std::vector<std::string> result;
    for (AgentTarget target : AgentTarget::allCases) {
        result.push_back(presenter.badgeLabel(target) + "/" + presenter.installButtonTitle(target));
    }
    return result;
}

TEST(AgentsPagePresenter, StatesFollowTheSkillFilesOnDisk) {
    Fixture f;
    AgentsPagePresenter presenter(f.environment, f.resources);
    const std::vector<std::string> nothing(5, "Not installed/Install");
    EXPECT_TRUE(presenter.showsEmptyState()) << "before the first refresh";
    EXPECT_EQ(badges(presenter), nothing);

    presenter.refreshStates();
    EXPECT_TRUE(presenter.showsEmptyState());
    EXPECT_EQ(badges(presenter), nothing);

    f.home.writeFile(".config/goose/skills/orvalen-query/SKILL.md", "older skill");
    EXPECT_TRUE(presenter.showsEmptyState()) << "no refresh yet";
    presenter.refreshStates();
    EXPECT_FALSE(presenter.showsEmptyState());
    EXPECT_EQ(badges(presenter), (std::vector<std::string>{"Not installed/Install", "Not installed/Install",
                                                           "Not installed/Install", "Not installed/Install",
                                                           "Installed/Reinstall"}));
}

TEST(AgentsPagePresenter, InstallCopiesTheSkillAndRefreshesEveryTarget) {
    Fixture f;
    AgentsPagePresenter presenter(f.environment, f.resources);
    presenter.refreshStates();
    f.home.writeFile(".gemini/skills/orvalen-query/SKILL.md", "placed meanwhile");

    presenter.install(AgentTarget::claudeShared);
    EXPECT_EQ(presenter.installError(), std::nullopt);
    EXPECT_EQ(TemporaryHome::readFile(f.installed(AgentTarget::claudeShared)), "# orvalen-query skill\n");
    EXPECT_TRUE(presenter.isInstalled(AgentTarget::claudeShared));
    EXPECT_TRUE(presenter.isInstalled(AgentTarget::gemini)) << "every target is read again";
    EXPECT_FALSE(presenter.showsEmptyState());

    presenter.install(AgentTarget::gemini);
    EXPECT_EQ(TemporaryHome::readFile(f.installed(AgentTarget::gemini)), "# orvalen-query skill\n");
    EXPECT_EQ(presenter.badgeLabel(AgentTarget::gemini), "Installed");

    fs::remove(f.installed(AgentTarget::gemini));
    EXPECT_EQ(presenter.badgeLabel(AgentTarget::gemini), "Installed") << "shown until the next refresh";
    presenter.refreshStates();
    EXPECT_EQ(presenter.badgeLabel(AgentTarget::gemini), "Not installed");
}

TEST(AgentsPagePresenter, AFailedInstallKeepsTheStatesAndSaysWhy) {
    {
        SCOPED_TRACE("no skill source");
        Fixture f;
        const MapEnvironment noSource({{"HOME", f.home.path().string()}});
        AgentsPagePresenter presenter(noSource, f.resources);
        presenter.refreshStates();
        presenter.install(AgentTarget::codex);
        EXPECT_EQ(presenter.installError(),
                  "SKILL.md was found neither in the recorder's share/orvalen/skills nor at "
                  "ORVALEN_SKILL_PATH. Build Orvalen again (scripts/build) to include it.");
        EXPECT_FALSE(presenter.isInstalled(AgentTarget::codex));
        presenter.dismissInstallError();
        EXPECT_EQ(presenter.installError(), std::nullopt);
    }
    {
        SCOPED_TRACE("a file where the skill folder must go");
        Fixture f;
        f.home.writeFile(".agents", "not a folder");
        f.home.writeFile(".config/goose/skills/orvalen-query/SKILL.md", "x");
        AgentsPagePresenter presenter(f.environment, f.resources);
        presenter.refreshStates();
        fs::remove(f.installed(AgentTarget::goose));
        presenter.install(AgentTarget::codex);
        ASSERT_TRUE(presenter.installError());
        EXPECT_FALSE(presenter.installError()->empty());
        EXPECT_FALSE(presenter.isInstalled(AgentTarget::codex));
        EXPECT_TRUE(presenter.isInstalled(AgentTarget::goose)) << "states stay as they were after a failure";
    }
}

TEST(AgentsPagePresenter, RowsNameTheFirstAgentAndTheFolderUnderTheHomeAsTilde) {
    struct Case {
        AgentTarget target;
        std::string name;
        std::string folder;
    };
    const Case cases[] = {
        {AgentTarget::opencode, "OpenCode", "~/.config/opencode/skill/orvalen-query"},
        {AgentTarget::gemini, "Gemini CLI", "~/.gemini/skills/orvalen-query"},
        {AgentTarget::codex, "Codex CLI", "~/.agents/skills/orvalen-query"},
        {AgentTarget::goose, "Goose", "~/.config/goose/skills/orvalen-query"},
        {AgentTarget::claudeShared, "Claude Code", "~/.claude/skills/orvalen-query"},
    };
    for (const char* home : {"/home/ana", "/srv/people/ana b"}) {
        const MapEnvironment environment({{"HOME", home}});
        const AgentsPagePresenter presenter(environment, "/nonexistent");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.target.rawValue() + " in " + home);
            EXPECT_EQ(AgentsPagePresenter::rowName(c.target), c.name);
            EXPECT_EQ(presenter.rowFolder(c.target), c.folder);
        }
    }
    EXPECT_EQ(std::vector<AgentTarget>(AgentsPagePresenter::kListedTargets.begin(),
                                       AgentsPagePresenter::kListedTargets.end()),
              (std::vector<AgentTarget>{AgentTarget::opencode, AgentTarget::gemini, AgentTarget::codex,
                                        AgentTarget::goose}));
}

TEST(AgentsPagePresenter, NoHomeFolderMeansNothingInstalled) {
    const MapEnvironment environment({});
    AgentsPagePresenter presenter(environment, "/nonexistent");
    presenter.refreshStates();
    EXPECT_TRUE(presenter.showsEmptyState());
    EXPECT_EQ(presenter.rowFolder(AgentTarget::goose), "");
}

}  // namespace
}  // namespace orvalen::consolepages

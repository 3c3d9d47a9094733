// AgentSkillInstallerTests.cpp: the agents' skill files in a temporary home, from the SKILL.md the
// build stages among the resources (or from resource folders of the test's own), and the shipped
// skill itself, held against the query tool it describes.
#include <Setup/AgentSkillInstaller.h>

#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/ScopedFileSizeLimit.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalen::testing::MapEnvironment;
using orvalen::testing::ScopedLogCapture;

const fs::path& shippedSkill() {
    static const fs::path path = resourceFolder() / "skills" / "SKILL.md";
    return path;
}

class AgentSkillInstallerTest : public ::testing::Test {
protected:
    testing::TemporaryHome scratch;
    fs::path home = scratch.path() / "home";
    fs::path noResources = scratch.path() / "no-resources";  // a resource folder without the skill

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(noResources);
        ASSERT_TRUE(fs::is_regular_file(shippedSkill())) << "the build stages skills/SKILL.md";
    }
    MapEnvironment environment(std::optional<std::string> skillPath = std::nullopt) const {
        return MapEnvironment({{"HOME", home.string()}, {"ORVALEN_SKILL_PATH", skillPath}});
    }
    std::vector<std::string> filesBelowHome() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            if (!entry.is_directory()) {
                files.push_back(fs::relative(entry.path(), home).string());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }
};

TEST(AgentTarget, TheFiveTargetsTheirRawValuesTheirAgentsAndTheirSkillPaths) {
    struct Case {
        AgentTarget target;
        std::string rawValue;
        std::string installPath;
        std::vector<std::string> agentNames;
    };
    const std::vector<Case> cases = {
        {AgentTarget::claudeShared,
         "claudeShared",
         "/home/ana/.claude/skills/orvalen-query/SKILL.md",
         {"Claude Code", "Cursor"}},
        {AgentTarget::opencode,
         "opencode",
         "/home/ana/.config/opencode/skill/orvalen-query/SKILL.md",
         {"OpenCode"}},
        {AgentTarget::gemini, "gemini", "/home/ana/.gemini/skills/orvalen-query/SKILL.md", {"Gemini CLI"}},
        {AgentTarget::codex, "codex", "/home/ana/.agents/skills/orvalen-query/SKILL.md", {"Codex CLI"}},
        {AgentTarget::goose, "goose", "/home/ana/.config/goose/skills/orvalen-query/SKILL.md", {"Goose"}},
    };
    const MapEnvironment environment({{"HOME", "/home/ana"}});
    ASSERT_EQ(AgentTarget::allCases.size(), cases.size());
    std::unordered_set<AgentTarget> distinct;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.rawValue);
        EXPECT_EQ(AgentTarget::allCases[i], c.target);  // the order the agents page lists
        EXPECT_EQ(c.target.rawValue(), c.rawValue);
        EXPECT_EQ(c.target.id(), c.rawValue);
        EXPECT_EQ(AgentTarget::fromRawValue(c.rawValue), c.target);
        EXPECT_EQ(c.target.installPath(environment), c.installPath);
        EXPECT_EQ(c.target.agentNames(), c.agentNames);
        distinct.insert(c.target);
    }
    EXPECT_EQ(distinct.size(), cases.size());
    for (const char* notATarget :
         {"", "claude", "claudeshared", "ClaudeShared", "Opencode", "goose ", "codexx"}) {
        EXPECT_EQ(AgentTarget::fromRawValue(notATarget), std::nullopt) << notATarget;
    }
    EXPECT_THROW(AgentTarget(AgentTarget::codex).installPath(MapEnvironment({})), HomeFolderError);
}

TEST(ShippedSkill, OpensWithItsNameAndDescriptionAndNamesEveryCommandAndFlagOfTheTool) {
    const std::string skill = testing::TemporaryHome::readFile(shippedSkill());
    ASSERT_TRUE(skill.starts_with("---\nname: orvalen-query\ndescription: ")) << skill.substr(0, 80);
    const auto frontMatterEnd = skill.find("\n---\n", 4);
    ASSERT_NE(frontMatterEnd, std::string::npos);
    const std::string description =
        skill.substr(skill.find("description: ") + 13, frontMatterEnd - skill.find("description: ") - 13);
    EXPECT_EQ(description.find('\n'), std::string::npos) << "the description is one line";
    EXPECT_GT(description.size(), 100U);

    // What the tool itself says it accepts, from the tool built beside this suite.
    testing::ChildProcess manifest(
        {(executablePath().parent_path() / "orvalen-query").string(), "--help", "--json"});
    const auto exit = manifest.waitFor(30s);
    ASSERT_TRUE(exit.has_value());
    const auto commands = nlohmann::json::parse(exit->standardOutput).at("commands");
    ASSERT_FALSE(commands.empty());
    const std::string body = skill.substr(frontMatterEnd);
    for (const auto& command : commands) {
        const std::string name = command.at("name");
        EXPECT_NE(body.find("`orvalen-query " + name), std::string::npos) << name;
        for (const auto& flag : command.at("flags")) {
            EXPECT_NE(body.find("`" + flag.get<std::string>()), std::string::npos) << name << " " << flag;
        }
    }
}

TEST_F(AgentSkillInstallerTest, AFreshHomeHasNoSkillAndRefreshingInstallsNothing) {
    const auto env = environment();
    for (const AgentTarget target : AgentTarget::allCases) {
        EXPECT_FALSE(AgentSkillInstaller::isInstalled(target, env)) << target.rawValue();
    }
    AgentSkillInstaller::updateAllInstalled(env);
    EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(AgentSkillInstallerTest, InstallingCreatesTheFoldersAndCopiesTheShippedSkill) {
    ScopedLogCapture logs;
    const auto env = environment();
    AgentSkillInstaller::install(AgentTarget::opencode, env);
    const fs::path installed = home / ".config/opencode/skill/orvalen-query/SKILL.md";
    EXPECT_EQ(testing::TemporaryHome::readFile(installed), testing::TemporaryHome::readFile(shippedSkill()));
    EXPECT_TRUE(AgentSkillInstaller::isInstalled(AgentTarget::opencode, env));
    EXPECT_FALSE(AgentSkillInstaller::isInstalled(AgentTarget::goose, env));
    EXPECT_TRUE(logs.contains("[AgentSkillInstaller] Installed opencode → " + installed.string()));
    EXPECT_EQ(filesBelowHome(), std::vector<std::string>{".config/opencode/skill/orvalen-query/SKILL.md"});
}

TEST_F(AgentSkillInstallerTest, RefreshingReplacesEveryInstalledSkillAndOnlyThose) {
    const auto env = environment();
    for (const AgentTarget target : {AgentTarget::claudeShared, AgentTarget::codex, AgentTarget::goose}) {
        const fs::path path = target.installPath(env);
        fs::create_directories(path.parent_path());
        writeFileAtomically(path, "an older recorder's skill");
    }
    AgentSkillInstaller::updateAllInstalled(env);
    for (const AgentTarget target : AgentTarget::allCases) {
        SCOPED_TRACE(target.rawValue());
        const bool wasInstalled = target != AgentTarget::opencode && target != AgentTarget::gemini;
        EXPECT_EQ(AgentSkillInstaller::isInstalled(target, env), wasInstalled);
        if (wasInstalled) {
            EXPECT_EQ(testing::TemporaryHome::readFile(target.installPath(env)),
                      testing::TemporaryHome::readFile(shippedSkill()));
        }
    }
}

TEST_F(AgentSkillInstallerTest, ALinkInTheSkillsPlaceIsReplacedByACopyAndWhatItPointedAtIsKept) {
    const auto env = environment();
    const fs::path someoneElse = scratch.writeFile("someone-else.md", "another skill");
    const fs::path path = AgentTarget(AgentTarget::gemini).installPath(env);
    fs::create_directories(path.parent_path());
    fs::create_symlink(someoneElse, path);
    AgentSkillInstaller::install(AgentTarget::gemini, env);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(testing::TemporaryHome::readFile(path), testing::TemporaryHome::readFile(shippedSkill()));
    EXPECT_EQ(testing::TemporaryHome::readFile(someoneElse), "another skill");
}

TEST_F(AgentSkillInstallerTest, TheSkillComesFromTheResourcesElseFromOrvalenSkillPath) {
    const fs::path elsewhere = scratch.writeFile("elsewhere/SKILL.md", "a skill from elsewhere");
    struct Case {
        const char* name;
        fs::path resources;
        std::optional<std::string> skillPath;
        std::optional<fs::path> skill;
    };
    const std::vector<Case> cases = {
        {"the resources win", resourceFolder(), elsewhere.string(), shippedSkill()},
        {"the setting when the resources lack it", noResources, elsewhere.string(), elsewhere},
        {"an empty setting is ignored", noResources, "", std::nullopt},
        {"a setting naming nothing", noResources, (scratch.path() / "nothing").string(), std::nullopt},
        {"neither", noResources, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentSkillInstaller::resolveSkillFile(environment(c.skillPath), c.resources), c.skill);
    }
}

TEST_F(AgentSkillInstallerTest, WithoutASkillInstallingThrowsAndRefreshingLogsEachInstalledTarget) {
    ScopedLogCapture logs;
    const auto env = environment();
    try {
        AgentSkillInstaller::install(AgentTarget::codex, env, noResources);
        FAIL() << "installed without a skill";
    } catch (const AgentSkillError& error) {
        EXPECT_EQ(error.errorCase(), AgentSkillError::Case::skillFileNotFound);
        EXPECT_STREQ(error.what(),
                     "SKILL.md was found neither in the recorder's share/orvalen/skills nor at "
                     "ORVALEN_SKILL_PATH. Build Orvalen again (scripts/build) to include it.");
    }
    EXPECT_TRUE(fs::is_empty(home));

    for (const AgentTarget target : {AgentTarget::codex, AgentTarget::claudeShared}) {
        const fs::path path = target.installPath(env);
        fs::create_directories(path.parent_path());
        writeFileAtomically(path, "kept");
    }
    AgentSkillInstaller::updateAllInstalled(env, noResources);
    const std::string reason =
        "SKILL.md was found neither in the recorder's share/orvalen/skills nor at ORVALEN_SKILL_PATH. Build "
        "Orvalen again (scripts/build) to include it.";
    EXPECT_EQ(logs.messagesStartingWith("[AgentSkillInstaller]"),
              (std::vector<std::string>{"[AgentSkillInstaller] Failed to update claudeShared: " + reason,
                                        "[AgentSkillInstaller] Failed to update codex: " + reason}));
    EXPECT_EQ(testing::TemporaryHome::readFile(AgentTarget(AgentTarget::codex).installPath(env)), "kept");
}

TEST_F(AgentSkillInstallerTest, ASkillSourceThatIsTheInstalledCopyItselfIsLeftWhole) {
    const auto env = environment();
    const fs::path path = AgentTarget(AgentTarget::claudeShared).installPath(env);
    fs::create_directories(path.parent_path());
    writeFileAtomically(path, "the only copy");
    AgentSkillInstaller::install(AgentTarget::claudeShared, environment(path.string()), noResources);
    EXPECT_EQ(testing::TemporaryHome::readFile(path), "the only copy");
}

TEST_F(AgentSkillInstallerTest, AFailedCopyKeepsTheEarlierSkill) {
    const auto env = environment();
    const fs::path path = AgentTarget(AgentTarget::goose).installPath(env);
    fs::create_directories(path.parent_path());
    writeFileAtomically(path, "the earlier skill");

    // The file-size limit stops the copy part-way, as a full disk would.
    ASSERT_GT(fs::file_size(shippedSkill()), 4096U);
    {
        const testing::ScopedFileSizeLimit limit(4096);
        EXPECT_THROW(AgentSkillInstaller::install(AgentTarget::goose, env), AtomicWriteError);
    }

    // A skill source that is no file.
    EXPECT_THROW(
        AgentSkillInstaller::install(AgentTarget::goose, environment(noResources.string()), noResources),
        AtomicWriteError);

    EXPECT_EQ(testing::TemporaryHome::readFile(path), "the earlier skill");
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AgentSkillInstallerTest, AFileWhereAFolderBelongsIsTheFileSystemsError) {
    const auto env = environment();
    scratch.writeFile("home/.config/opencode", "a file, not a folder");
    EXPECT_THROW(AgentSkillInstaller::install(AgentTarget::opencode, env), fs::filesystem_error);
    EXPECT_EQ(testing::TemporaryHome::readFile(home / ".config/opencode"), "a file, not a folder");
}

}  // namespace
}  // namespace orvalen::setup

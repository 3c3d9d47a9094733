// CLIInstallerTests.cpp: the query tool's installation in a temporary home, with the real
// orvalen-query built beside this suite and PATH folders of the test's own (never the machine's:
// the tests may run as root, which could write there). Failures are caused for real: a file-size
// limit cuts a copy short, a file stands where a folder must be, /proc refuses links.
#include <Setup/CLIInstaller.h>

#include <Foundation/Sha256.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/ScopedFileSizeLimit.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalen::testing::MapEnvironment;
using orvalen::testing::ScopedLogCapture;
using Kind0 = CLIInstaller::Layer0Result::Kind;
using Kind1 = CLIInstaller::Layer1Result::Kind;

fs::path toolFolder() {
    return executablePath().parent_path();  // the build puts orvalen-query beside the suites
}

class CLIInstallerTest : public ::testing::Test {
protected:
    testing::TemporaryHome scratch;
    fs::path home = scratch.path() / "home";
    fs::path copy = home / ".orvalen" / "bin" / "orvalen-query";
    fs::path firstFolder = scratch.path() / "first-bin";
    fs::path secondFolder = scratch.path() / "second-bin";

    void SetUp() override {
        fs::create_directories(home);
        ASSERT_TRUE(fs::exists(toolFolder() / "orvalen-query")) << "the suite needs the built query tool";
    }
    MapEnvironment environment(std::string pathFolders,
                               std::optional<std::string> cliPath = std::nullopt) const {
        return MapEnvironment(
            {{"HOME", home.string()}, {"ORVALEN_PATH_FOLDERS", pathFolders}, {"ORVALEN_CLI_PATH", cliPath}});
    }
    MapEnvironment environment() const {
        return environment(firstFolder.string() + ":" + secondFolder.string());
    }
    // `path` lies below the scratch folder; folders on the way are created.
    fs::path writeFile(const fs::path& path, const std::string& contents) const {
        return scratch.writeFile(fs::relative(path, scratch.path()), contents);
    }
};

TEST_F(CLIInstallerTest, LayerZeroCopiesTheToolBesideTheRecorderAndTheCopyRuns) {
    ScopedLogCapture logs;
    const auto env = environment();
    EXPECT_EQ(CLIInstaller::checkCLISync(toolFolder(), env), CLISyncStatus::missingInstalled());

    const auto result = CLIInstaller::installLayer0(toolFolder(), env);
    EXPECT_EQ(result, (CLIInstaller::Layer0Result{Kind0::copied, copy.string(), ""}));
    EXPECT_TRUE(logs.contains("[CLIInstaller] Layer 0: copied to " + copy.string()));
    EXPECT_EQ(sha256HexOfFile(copy), sha256HexOfFile(toolFolder() / "orvalen-query"));
    EXPECT_EQ(CLIInstaller::checkCLISync(toolFolder(), env), CLISyncStatus::inSync());
    EXPECT_EQ(fs::directory_iterator(copy.parent_path())->path(), copy) << "a temporary file was left";

    testing::ChildProcess installed({copy.string(), "--version"});
    const auto exit = installed.waitFor(30s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->code, 0);
    EXPECT_TRUE(exit->standardOutput.starts_with("orvalen-query ")) << exit->standardOutput;
}

TEST_F(CLIInstallerTest, TheSourceIsTheToolBesideTheRecorderElseOrvalenCliPath) {
    const fs::path elsewhere = writeFile(scratch.path() / "elsewhere" / "orvalen-query", "elsewhere");
    const fs::path emptyFolder = scratch.path() / "no-tool";
    fs::create_directories(emptyFolder);
    struct Case {
        const char* name;
        std::optional<fs::path> executableFolder;
        std::optional<std::string> cliPath;
        std::optional<fs::path> source;
    };
    const std::vector<Case> cases = {
        {"beside the recorder wins over the setting", toolFolder(), elsewhere.string(),
         toolFolder() / "orvalen-query"},
        {"the setting when nothing is beside the recorder", emptyFolder, elsewhere.string(), elsewhere},
        {"the setting without an executable folder", std::nullopt, elsewhere.string(), elsewhere},
        {"an empty setting is ignored", emptyFolder, "", std::nullopt},
        {"a setting naming nothing", emptyFolder, (scratch.path() / "nothing").string(), std::nullopt},
        {"no setting", emptyFolder, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = environment(firstFolder.string(), c.cliPath);
        EXPECT_EQ(CLIInstaller::resolveSourceBinaryURL(c.executableFolder, env), c.source);
    }
}

TEST_F(CLIInstallerTest, WithoutASourceLayerZeroFailsAndTheSyncCheckSaysMissingBundled) {
    ScopedLogCapture logs;
    const fs::path emptyFolder = scratch.path() / "no-tool";
    fs::create_directories(emptyFolder);
    const auto env = environment(firstFolder.string(), (scratch.path() / "nothing").string());
    const std::string reason = "orvalen-query was found neither beside the recorder nor at ORVALEN_CLI_PATH";
    EXPECT_EQ(CLIInstaller::installLayer0(emptyFolder, env),
              (CLIInstaller::Layer0Result{Kind0::failed, "", reason}));
    EXPECT_TRUE(logs.contains("[CLIInstaller] Layer 0 skipped: " + reason));
    EXPECT_EQ(CLIInstaller::checkCLISync(emptyFolder, env), CLISyncStatus::missingBundled());
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(CLIInstallerTest, WhateverStandsAtTheLayerZeroPathMakesWayForARealCopy) {
    const fs::path someoneElse = writeFile(scratch.path() / "someone-else", "not ours");
    struct Case {
        const char* name;
        std::function<void()> occupy;
    };
    const std::vector<Case> cases = {
        {"a link to another file", [&] { fs::create_symlink(someoneElse, copy); }},
        {"a dangling link", [&] { fs::create_symlink(scratch.path() / "gone", copy); }},
        {"an old copy", [&] { writeFile(copy, "old tool"); }},
        {"a folder", [&] { writeFile(copy / "inside", "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(copy.parent_path());
        fs::create_directories(copy.parent_path());
        c.occupy();
        EXPECT_EQ(CLIInstaller::installLayer0(toolFolder(), environment()).kind, Kind0::copied);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
        EXPECT_EQ(CLIInstaller::checkCLISync(toolFolder(), environment()), CLISyncStatus::inSync());
    }
    EXPECT_EQ(testing::TemporaryHome::readFile(someoneElse), "not ours");
}

TEST_F(CLIInstallerTest, ASourceThatIsTheCopyItselfIsLeftWhole) {
    const fs::path emptyFolder = scratch.path() / "no-tool";
    fs::create_directories(emptyFolder);
    writeFile(copy, "the only copy");
    const auto env = environment(firstFolder.string(), copy.string());
    EXPECT_EQ(CLIInstaller::installLayer0(emptyFolder, env),
              (CLIInstaller::Layer0Result{Kind0::copied, copy.string(), ""}));
    EXPECT_EQ(testing::TemporaryHome::readFile(copy), "the only copy");
    EXPECT_EQ(CLIInstaller::checkCLISync(emptyFolder, env), CLISyncStatus::inSync());
}

TEST_F(CLIInstallerTest, AFailedCopyKeepsTheEarlierOne) {
    ScopedLogCapture logs;
    writeFile(copy, "the earlier tool");

    // The file-size limit stops the copy part-way, as a full disk would.
    const auto cutShort = [&] {
        const testing::ScopedFileSizeLimit limit(4096);
        return CLIInstaller::installLayer0(toolFolder(), environment());
    }();
    EXPECT_EQ(cutShort.kind, Kind0::failed);
    EXPECT_TRUE(cutShort.reason.starts_with("copyItem failed: ")) << cutShort.reason;
    EXPECT_TRUE(logs.contains("[CLIInstaller] Layer 0 skipped: " + cutShort.reason));

    // A source that is no file.
    const fs::path emptyFolder = scratch.path() / "no-tool";
    fs::create_directories(emptyFolder);
    const auto notAFile =
        CLIInstaller::installLayer0(emptyFolder, environment(firstFolder.string(), emptyFolder.string()));
    EXPECT_TRUE(notAFile.reason.starts_with("copyItem failed: ")) << notAFile.reason;

    EXPECT_EQ(testing::TemporaryHome::readFile(copy), "the earlier tool");
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(CLIInstallerTest, AFileWhereTheLayerZeroFolderBelongsFailsLayerZero) {
    writeFile(home / ".orvalen" / "bin", "a file, not a folder");
    const auto result = CLIInstaller::installLayer0(toolFolder(), environment());
    EXPECT_EQ(result.kind, Kind0::failed);
    EXPECT_TRUE(result.reason.starts_with("Failed to create ~/.orvalen/bin/: ")) << result.reason;
    EXPECT_EQ(testing::TemporaryHome::readFile(home / ".orvalen" / "bin"), "a file, not a folder");
}

TEST_F(CLIInstallerTest, LayerOneLinksIntoTheFirstFolderThatTakesTheLink) {
    struct Case {
        const char* name;
        std::string folders;
        std::vector<fs::path> existing;
        fs::path expectedFolder;
    };
    const std::string missing = (scratch.path() / "missing").string();
    const std::vector<Case> cases = {
        {"the first folder",
         firstFolder.string() + ":" + secondFolder.string(),
         {firstFolder, secondFolder},
         firstFolder},
        {"a missing first folder is passed over",
         missing + ":" + secondFolder.string(),
         {secondFolder},
         secondFolder},
        // /proc exists and takes no link, for root neither: the link goes to the next folder.
        {"a folder that refuses links is passed over",
         "/proc:" + secondFolder.string(),
         {secondFolder},
         secondFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(firstFolder);
        fs::remove_all(secondFolder);
        for (const auto& folder : c.existing) {
            fs::create_directories(folder);
        }
        const auto env = environment(c.folders);
        ASSERT_EQ(CLIInstaller::installLayer0(toolFolder(), env).kind, Kind0::copied);
        EXPECT_FALSE(CLIInstaller::isReachableInShell(env));

        ScopedLogCapture logs;
        const fs::path link = c.expectedFolder / "orvalen-query";
        EXPECT_EQ(CLIInstaller::installToPath(env),
                  (CLIInstaller::Layer1Result{Kind1::linked, link.string(), "", ""}));
        EXPECT_TRUE(logs.contains("[CLIInstaller] Layer 1: " + link.string() + " → " + copy.string()));
        EXPECT_EQ(fs::read_symlink(link), copy);  // absolute
        EXPECT_TRUE(CLIInstaller::isReachableInShell(env));
    }
    EXPECT_FALSE(fs::exists("/proc/orvalen-query"));
}

TEST_F(CLIInstallerTest, TheUsersOwnFolderIsMadeAndPreferredToOneForEveryUser) {
    // As for root without ~/.local/bin: a writable folder that serves every user comes later.
    const fs::path ownFolder = home / ".local" / "bin";
    fs::create_directories(secondFolder);
    for (const std::string& listed : {std::string("~/.local/bin"), ownFolder.string()}) {
        SCOPED_TRACE(listed);
        fs::remove_all(home / ".local");
        const auto env = environment(listed + ":" + secondFolder.string());
        ASSERT_EQ(CLIInstaller::installLayer0(toolFolder(), env).kind, Kind0::copied);
        ScopedLogCapture logs;
        EXPECT_EQ(
            CLIInstaller::installToPath(env),
            (CLIInstaller::Layer1Result{Kind1::linked, (ownFolder / "orvalen-query").string(), "", ""}));
        EXPECT_TRUE(logs.contains("[CLIInstaller] Created " + ownFolder.string()));
        EXPECT_EQ(fs::read_symlink(ownFolder / "orvalen-query"), copy);
        EXPECT_FALSE(fs::exists(secondFolder / "orvalen-query"));
    }
    // A missing folder outside the home folder is never made, nor one that only names the home.
    const fs::path outside = scratch.path() / "elsewhere" / "bin";
    EXPECT_EQ(CLIInstaller::installToPath(environment(outside.string() + ":" + home.string() + "/../x")).kind,
              Kind1::needsSudo);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(scratch.path() / "x"));
}

TEST_F(CLIInstallerTest, ADanglingLinkIsReplacedAndDoesNotCountAsReachable) {
    const auto env = environment();
    fs::create_directories(firstFolder);
    fs::create_symlink(scratch.path() / "old-install" / "orvalen-query", firstFolder / "orvalen-query");
    ASSERT_EQ(CLIInstaller::installLayer0(toolFolder(), env).kind, Kind0::copied);
    EXPECT_FALSE(CLIInstaller::isReachableInShell(env));
    EXPECT_EQ(CLIInstaller::installToPath(env).kind, Kind1::linked);
    EXPECT_EQ(fs::read_symlink(firstFolder / "orvalen-query"), copy);
    EXPECT_TRUE(CLIInstaller::isReachableInShell(env));
}

TEST_F(CLIInstallerTest, ALinkInAFolderTheSearchPathLacksIsNamed) {
    fs::create_directories(firstFolder);
    fs::create_directories(secondFolder);
    fs::create_directory_symlink(firstFolder, scratch.path() / "first-alias");
    struct Case {
        const char* name;
        std::vector<fs::path> linkedIn;
        std::optional<std::string> searchPath;
        std::optional<fs::path> offPath;
    };
    const Case cases[] = {
        {"not linked anywhere", {}, "/usr/bin", std::nullopt},
        {"linked in a folder on PATH", {firstFolder}, "/usr/bin:" + firstFolder.string(), std::nullopt},
        {"on PATH through a link to it",
         {firstFolder},
         (scratch.path() / "first-alias").string(),
         std::nullopt},
        {"on PATH with a trailing slash", {firstFolder}, firstFolder.string() + "/", std::nullopt},
        {"linked in a folder PATH lacks (a new ~/.local/bin)", {firstFolder}, "/usr/bin:/bin", firstFolder},
        {"no PATH at all", {firstFolder}, std::nullopt, firstFolder},
        {"also linked in a folder on PATH: the shell finds that one",
         {firstFolder, secondFolder},
         secondFolder.string(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& folder : {firstFolder, secondFolder}) {
            fs::remove(folder / "orvalen-query");
        }
        for (const fs::path& folder : c.linkedIn) {
            writeFile(folder / "orvalen-query", "tool");
        }
        const MapEnvironment env(
            {{"HOME", home.string()},
             {"ORVALEN_PATH_FOLDERS", firstFolder.string() + ":" + secondFolder.string()},
             {"PATH", c.searchPath}});
        EXPECT_EQ(CLIInstaller::linkFolderOffSearchPath(env), c.offPath);
    }
}

TEST_F(CLIInstallerTest, WithoutAFolderThatTakesTheLinkLayerOneGivesTheOneLiner) {
    const std::string missingFirst = (scratch.path() / "missing-first").string();
    const std::string missingLast = (scratch.path() / "missing-last").string();
    struct Case {
        const char* name;
        std::string folders;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"the first folder that exists, writable or not", missingFirst + ":/proc", "/proc"},
        {"none exists: the last of the list", missingFirst + ":" + missingLast, missingLast},
    };
    ASSERT_EQ(CLIInstaller::installLayer0(toolFolder(), environment()).kind, Kind0::copied);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        const std::string oneLiner = "sudo mkdir -p \"" + c.named + "\" && sudo ln -sf \"" + copy.string() +
                                     "\" \"" + c.named + "/orvalen-query\"";
        EXPECT_EQ(CLIInstaller::installToPath(environment(c.folders)),
                  (CLIInstaller::Layer1Result{Kind1::needsSudo, "", oneLiner, ""}));
        EXPECT_TRUE(
            logs.contains("[CLIInstaller] Layer 1: no writable PATH dir found. One-liner: " + oneLiner));
        EXPECT_FALSE(fs::exists(missingFirst));
        EXPECT_FALSE(fs::exists(missingLast));
    }
}

TEST_F(CLIInstallerTest, WithoutTheLayerZeroCopyLayerOneIsSkippedAndCreatesNothing) {
    ScopedLogCapture logs;
    fs::create_directories(firstFolder);
    const std::string reason = "Layer 0 binary not found at " + copy.string() + " — launch app first";
    EXPECT_EQ(CLIInstaller::installToPath(environment()),
              (CLIInstaller::Layer1Result{Kind1::skipped, "", "", reason}));
    EXPECT_TRUE(logs.contains("[CLIInstaller] Layer 1 skipped: " + reason));
    EXPECT_TRUE(fs::is_empty(firstFolder));
}

TEST_F(CLIInstallerTest, ThePathFolderListIsOneSetting) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        std::optional<std::string> homeVariable;
        std::vector<fs::path> folders;
    };
    const std::vector<Case> cases = {
        {"unset: the default", std::nullopt, "/home/ana", {"/home/ana/.local/bin", "/usr/local/bin"}},
        {"empty: the default", "", "/home/ana", {"/home/ana/.local/bin", "/usr/local/bin"}},
        {"blank: the default", "  ", "/home/ana", {"/home/ana/.local/bin", "/usr/local/bin"}},
        {"in order, empty and relative entries left out",
         "/opt/b::~/bin:relative/bin:~",
         "/home/ana",
         {"/opt/b", "/home/ana/bin", "/home/ana"}},
        {"no home folder: \"~\" names nothing", "~/bin:/opt/b", std::nullopt, {"/opt/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MapEnvironment env({{"HOME", c.homeVariable}, {"ORVALEN_PATH_FOLDERS", c.setting}});
        EXPECT_EQ(CLIInstaller::pathFolders(env), c.folders);
    }
}

TEST_F(CLIInstallerTest, TheOneLinerIsExactForOrdinaryPathsAndHarmlessForHostileOnes) {
    EXPECT_EQ(CLIInstaller::sudoOneLiner("/usr/local/bin", "/home/ana/.orvalen/bin/orvalen-query"),
              "sudo mkdir -p \"/usr/local/bin\" && sudo ln -sf \"/home/ana/.orvalen/bin/orvalen-query\" "
              "\"/usr/local/bin/orvalen-query\"");

    // Run by a shell with a stand-in sudo that records its arguments: each path must arrive whole,
    // and nothing hidden in a path may run.
    const fs::path marker = scratch.path() / "ran";
    const fs::path standIns = scratch.path() / "stand-ins";
    const fs::path recorded = scratch.path() / "arguments";
    writeFile(standIns / "sudo", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + recorded.string() + "'\n");
    fs::permissions(standIns / "sudo", fs::perms::owner_all);
    const std::string touch = "touch " + marker.string();
    const std::vector<std::string> hostile = {
        "/tmp/a\"; " + touch + "; \"b",
        "/tmp/$(" + touch + ")",
        "/tmp/`" + touch + "`",
        "/tmp/back\\\"; " + touch + "; \\\"slash",
        "/tmp/${HOME}",
    };
    for (const auto& path : hostile) {
        SCOPED_TRACE(path);
        fs::remove(recorded);
        const std::string oneLiner = CLIInstaller::sudoOneLiner(path, path + "/copy");
        testing::ChildProcess shell({"/bin/sh", "-c", oneLiner},
                                    {{"PATH", standIns.string() + ":/usr/bin:/bin"}});
        ASSERT_TRUE(shell.waitFor(30s).has_value());
        EXPECT_FALSE(fs::exists(marker)) << oneLiner;
        EXPECT_EQ(testing::TemporaryHome::readFile(recorded),
                  "mkdir\n-p\n" + path + "\nln\n-sf\n" + path + "/copy\n" + path + "/orvalen-query\n");
    }
}

TEST_F(CLIInstallerTest, TheSyncCheckComparesDigestsAndNeverCallsAnUnreadableFileInSync) {
    const fs::path bundled = writeFile(scratch.path() / "bundled", "version 2");
    const fs::path unreadable = scratch.path() / "a-folder";  // no file can be read there
    fs::create_directories(unreadable);
    const std::string digest2 = sha256Hex("version 2");
    struct Case {
        const char* name;
        fs::path bundled;
        std::optional<std::string> installed;  // contents, or none: no file
        bool installedUnreadable;
        CLISyncStatus status;
    };
    const std::vector<Case> cases = {
        {"equal", bundled, "version 2", false, CLISyncStatus::inSync()},
        {"different", bundled, "version 1", false, CLISyncStatus::outOfSync(digest2, sha256Hex("version 1"))},
        {"no copy", bundled, std::nullopt, false, CLISyncStatus::missingInstalled()},
        {"the copy unreadable", bundled, std::nullopt, true, CLISyncStatus::outOfSync(digest2, "error")},
        {"both unreadable", unreadable, std::nullopt, true, CLISyncStatus::outOfSync("error", "error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(copy);
        if (c.installed) {
            writeFile(copy, *c.installed);
        } else if (c.installedUnreadable) {
            fs::create_directories(copy);
        }
        EXPECT_EQ(CLIInstaller::checkCLISync(c.bundled, copy), c.status);
    }
}

TEST_F(CLIInstallerTest, RepairRunsBothLayersAndFoldsTheirOutcomes) {
    using RepairKind = CLIInstaller::RepairResult::Kind;
    fs::create_directories(firstFolder);
    EXPECT_EQ(CLIInstaller::repairCLI(toolFolder(), environment()),
              (CLIInstaller::RepairResult{RepairKind::repaired, (firstFolder / "orvalen-query").string(), "",
                                          "", ""}));

    const std::string missing = (scratch.path() / "missing").string();
    const auto partial = CLIInstaller::repairCLI(toolFolder(), environment(missing));
    EXPECT_EQ(partial, (CLIInstaller::RepairResult{RepairKind::partiallyRepaired, "", copy.string(),
                                                   CLIInstaller::sudoOneLiner(missing, copy), ""}));

    // Layer 0 fails: layer 1 is not run, and the link made earlier stays as it is.
    const fs::path emptyFolder = scratch.path() / "no-tool";
    fs::create_directories(emptyFolder);
    fs::remove(copy);
    EXPECT_EQ(CLIInstaller::repairCLI(emptyFolder, environment()),
              (CLIInstaller::RepairResult{
                  RepairKind::failed, "", "", "",
                  "orvalen-query was found neither beside the recorder nor at ORVALEN_CLI_PATH"}));
    EXPECT_TRUE(fs::is_symlink(firstFolder / "orvalen-query"));
}

}  // namespace
}  // namespace orvalen::setup

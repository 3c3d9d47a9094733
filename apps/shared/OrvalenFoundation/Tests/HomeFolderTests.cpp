// HomeFolderTests.cpp: the one resolver behind every Orvalen path.
#include <OrvalenFoundation/HomeFolder.h>

#include <OrvalenTestSupport/MapEnvironment.h>

#include <gtest/gtest.h>

#include <tuple>

#include <map>

namespace orvalen {
namespace {

using testing::MapEnvironment;

struct HomeCase {
    const char* name;
    std::optional<std::string> homeVariable;
    std::optional<std::string> passwordHome;
    std::optional<std::string> expected;  // nullopt: HomeFolderError
};

TEST(HomeFolder, PrefersNonEmptyHomeThenPasswordDatabase) {
    const HomeCase cases[] = {
        {"HOME set", "/home/ana", "/home/pw", "/home/ana"},
        {"HOME empty falls through", "", "/home/pw", "/home/pw"},
        {"HOME unset falls through", std::nullopt, "/home/pw", "/home/pw"},
        {"nothing known: error, never /tmp", std::nullopt, std::nullopt, std::nullopt},
        {"empty HOME and no entry: error", "", std::nullopt, std::nullopt},
    };
    for (const HomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MapEnvironment environment({{"HOME", c.homeVariable}}, c.passwordHome);
        if (c.expected) {
            EXPECT_EQ(resolveHomeFolder(environment).string(), *c.expected);
            EXPECT_EQ(orvalenDataFolder(environment).string(), *c.expected + "/.orvalen");
        } else {
            EXPECT_THROW(resolveHomeFolder(environment), HomeFolderError);
            EXPECT_THROW(orvalenDataFolder(environment), HomeFolderError);
        }
    }
}

TEST(HomeFolder, ExpandsOnlyALeadingTilde) {
    const MapEnvironment environment({{"HOME", "/home/ana"}});
    EXPECT_EQ(expandTilde("~/.orvalen/.env", environment).string(), "/home/ana/.orvalen/.env");
    EXPECT_EQ(expandTilde("~", environment).string(), "/home/ana");
    EXPECT_EQ(expandTilde("/etc/~/x", environment).string(), "/etc/~/x");
    EXPECT_EQ(expandTilde("relative/~", environment).string(), "relative/~");
    EXPECT_THROW(expandTilde("~/x", MapEnvironment({})), HomeFolderError);
    EXPECT_EQ(expandTilde("/abs", MapEnvironment({})).string(), "/abs");
}

TEST(HomeFolder, ConfigFolderFollowsAnAbsoluteXdgConfigHomeOnly) {
    struct Case {
        const char* name;
        std::optional<std::string> configHome;
        std::optional<std::string> home;
        std::optional<std::string> expected;  // nullopt: HomeFolderError
    };
    const Case cases[] = {
        {"absolute XDG_CONFIG_HOME", "/srv/config", "/home/ana", "/srv/config"},
        {"absolute, even without a home", "/srv/config", std::nullopt, "/srv/config"},
        {"unset", std::nullopt, "/home/ana", "/home/ana/.config"},
        {"empty", "", "/home/ana", "/home/ana/.config"},
        {"relative is ignored", "config", "/home/ana", "/home/ana/.config"},
        {"no home folder either", "config", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MapEnvironment environment({{"XDG_CONFIG_HOME", c.configHome}, {"HOME", c.home}});
        if (c.expected) {
            EXPECT_EQ(userConfigFolder(environment).string(), *c.expected);
        } else {
            EXPECT_THROW(userConfigFolder(environment), HomeFolderError);
        }
    }
}

TEST(HomeFolder, DataFolderFollowsAnAbsoluteXdgDataHomeOnly) {
    const std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>
        cases[] = {
            {"/srv/data", "/home/ana", "/srv/data"},
            {std::nullopt, "/home/ana", "/home/ana/.local/share"},
            {"data", "/home/ana", "/home/ana/.local/share"},
            {"", std::nullopt, std::nullopt},
        };
    for (const auto& [dataHome, home, expected] : cases) {
        SCOPED_TRACE(dataHome.value_or("(unset)"));
        const MapEnvironment environment({{"XDG_DATA_HOME", dataHome}, {"HOME", home}});
        if (expected) {
            EXPECT_EQ(userDataFolder(environment).string(), *expected);
        } else {
            EXPECT_THROW(userDataFolder(environment), HomeFolderError);
        }
    }
}

TEST(HomeFolder, ProcessEnvironmentReadsThePasswordDatabase) {
    // Every account this runs under has a password entry with a home folder.
    EXPECT_TRUE(processEnvironment().passwordDatabaseHome().has_value());
}

}  // namespace
}  // namespace orvalen

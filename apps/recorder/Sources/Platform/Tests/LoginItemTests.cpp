// LoginItemTests.cpp: start at login as an XDG autostart entry: the Exec quoting of awkward paths,
// the entry written and removed in a temporary home, failures that leave things as they were, and
// a real launcher (GLib's `gio launch`) starting the recorder from the entry we wrote.
#include <Platform/DesktopEntry.h>
#include <Platform/LoginItem.xdg.adapter.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace orvalen::platform {
namespace {

using namespace std::chrono_literals;

TEST(DesktopEntry, QuotesAnExecArgumentSoTheLauncherGetsItBack) {
    struct Case {
        const char* name;
        std::string argument;
        std::optional<std::string> expected;  // as it stands in the file
    };
    const Case cases[] = {
        {"plain", "/usr/local/bin/orvalen", "/usr/local/bin/orvalen"},
        {"blank", "/opt/Orvalen App/orvalen", R"("/opt/Orvalen App/orvalen")"},
        {"double quotes", R"(/home/ana/"work"/orvalen)", R"("/home/ana/\\"work\\"/orvalen")"},
        {"single quote", "/home/o'neil/orvalen", R"("/home/o'neil/orvalen")"},
        {"backslash: four in the file", R"(/srv/a\b/orvalen)", R"("/srv/a\\\\b/orvalen")"},
        {"dollar", "/srv/$HOME/orvalen", R"("/srv/\\$HOME/orvalen")"},
        {"backtick", "/srv/`id`/orvalen", R"("/srv/\\`id\\`/orvalen")"},
        {"percent is doubled, not quoted", "/srv/100%f/orvalen", "/srv/100%%f/orvalen"},
        {"shell characters", "/srv/a;b&c|d<e>f*g?h#i(j)k~l/orvalen",
         R"("/srv/a;b&c|d<e>f*g?h#i(j)k~l/orvalen")"},
        {"line feed, tab and carriage return as string escapes", "/srv/a\nb\tc\rd/orvalen",
         R"("/srv/a\nb\tc\rd/orvalen")"},
        {"non-ASCII letters", "/home/zoë/Программы/orvalen", "/home/zoë/Программы/orvalen"},
        {"empty", "", R"("")"},
        {"invalid UTF-8", "/srv/\xff/orvalen", std::nullopt},
        {"another control character",
         "/srv/a\x01"
         "b/orvalen",
         std::nullopt},
        {"delete", "/srv/a\x7f/orvalen", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(execArgument(c.argument), c.expected);
    }
}

TEST(DesktopEntry, WritesAnAutostartEntryForAnAbsolutePathOnly) {
    EXPECT_EQ(autostartEntry("/opt/Orvalen App/orvalen"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Orvalen\n"
              "Comment=Private local work memory\n"
              "Exec=\"/opt/Orvalen App/orvalen\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(autostartEntry("bin/orvalen"), std::nullopt);
    EXPECT_EQ(autostartEntry("/srv/\x01/orvalen"), std::nullopt);
}

TEST(DesktopEntry, AnEntryIsActiveUnlessHiddenOrSwitchedOff) {
    struct Case {
        const char* name;
        const char* text;
        bool active;
    };
    const Case cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\nExec=/usr/bin/orvalen\n", true},
        {"hidden", "[Desktop Entry]\nExec=/usr/bin/orvalen\nHidden=true\n", false},
        {"hidden with blanks around =", "[Desktop Entry]\nHidden = true\r\n", false},
        {"not hidden", "[Desktop Entry]\nHidden=false\n", true},
        {"switched off in GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"a comment is no key", "[Desktop Entry]\n# Hidden=true\n", true},
        {"a key of another group counts not",
         "[Desktop Entry]\nExec=/usr/bin/orvalen\n[Desktop Action quit]\nHidden=true\n", true},
        {"no main group", "Exec=/usr/bin/orvalen\n", false},
        {"empty", "", false},
        {"binary rubbish", "\xff\xfe[Desktop\0Entry]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isAutostartEntryActive(c.text), c.active);
    }
}

class XdgAutostartLoginItemTest : public ::testing::Test {
protected:
    std::filesystem::path defaultEntry() const { return home.path() / ".config/autostart/orvalen.desktop"; }

    testing::TemporaryHome home;
    testing::MapEnvironment environment{{{"HOME", home.path().string()}}};
    XdgAutostartLoginItem loginItem{"/opt/Orvalen App/orvalen", environment};
};

TEST_F(XdgAutostartLoginItemTest, EnablingWritesTheEntryAndDisablingRemovesIt) {
    EXPECT_FALSE(loginItem.isEnabled());
    loginItem.enable();
    EXPECT_TRUE(loginItem.isEnabled());
    EXPECT_EQ(testing::TemporaryHome::readFile(defaultEntry()), *autostartEntry("/opt/Orvalen App/orvalen"));
    loginItem.enable();  // again: the same entry, no error
    EXPECT_TRUE(loginItem.isEnabled());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(defaultEntry().parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";

    loginItem.disable();
    EXPECT_FALSE(std::filesystem::exists(defaultEntry()));
    EXPECT_FALSE(loginItem.isEnabled());
    loginItem.disable();  // nothing to remove is no error
}

TEST_F(XdgAutostartLoginItemTest, FindsTheAutostartFolderAsTheBaseDirectoryRulesSay) {
    struct Case {
        const char* name;
        std::optional<std::string> configHome;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, defaultEntry()},
        {"empty", "", defaultEntry()},
        {"relative: ignored", "config", defaultEntry()},
        {"absolute", (home.path() / "xdg").string(), home.path() / "xdg/autostart/orvalen.desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::MapEnvironment withConfigHome(
            {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", c.configHome}});
        XdgAutostartLoginItem item("/usr/bin/orvalen", withConfigHome);
        EXPECT_EQ(item.entryPath(), c.expected);
        item.enable();
        EXPECT_TRUE(std::filesystem::is_regular_file(c.expected));
        EXPECT_TRUE(item.isEnabled());
        item.disable();
        EXPECT_FALSE(std::filesystem::exists(c.expected));
    }
}

TEST_F(XdgAutostartLoginItemTest, EnablingReplacesAHiddenOrStaleEntry) {
    home.writeFile(".config/autostart/orvalen.desktop",
                   "[Desktop Entry]\nExec=/old/place/orvalen\nHidden=true\n");
    EXPECT_FALSE(loginItem.isEnabled());
    loginItem.enable();
    EXPECT_TRUE(loginItem.isEnabled());
    EXPECT_EQ(testing::TemporaryHome::readFile(defaultEntry()), *autostartEntry("/opt/Orvalen App/orvalen"));
}

TEST_F(XdgAutostartLoginItemTest, AFailureSaysWhyAndChangesNothing) {
    // A path no entry can hold: the earlier entry stays as it was.
    const std::string earlier = "[Desktop Entry]\nExec=/usr/bin/orvalen\n";
    home.writeFile(".config/autostart/orvalen.desktop", earlier);
    XdgAutostartLoginItem unwritable("/srv/\xff/orvalen", environment);
    EXPECT_THROW(unwritable.enable(), status::LoginItemError);
    EXPECT_EQ(testing::TemporaryHome::readFile(defaultEntry()), earlier);

    // A folder where the entry should be is not ours to delete.
    std::filesystem::remove(defaultEntry());
    std::filesystem::create_directories(defaultEntry() / "inside");
    EXPECT_FALSE(loginItem.isEnabled());
    try {
        loginItem.disable();
        ADD_FAILURE() << "removing a folder reported success";
    } catch (const status::LoginItemError& error) {
        EXPECT_NE(std::string(error.what()).find("orvalen.desktop"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(defaultEntry() / "inside"));
    EXPECT_THROW(loginItem.enable(), status::LoginItemError);
    EXPECT_TRUE(std::filesystem::is_directory(defaultEntry() / "inside"));

    // A file where the autostart folder should be.
    std::filesystem::remove_all(home.path() / ".config");
    home.writeFile(".config", "not a folder");
    EXPECT_THROW(loginItem.enable(), status::LoginItemError);
    EXPECT_EQ(testing::TemporaryHome::readFile(home.path() / ".config"), "not a folder");
}

TEST(XdgAutostartLoginItem, WithoutAHomeFolderNothingIsEnabledAndNothingCanBe) {
    const testing::MapEnvironment nowhere({});
    XdgAutostartLoginItem loginItem("/usr/bin/orvalen", nowhere);
    EXPECT_FALSE(loginItem.isEnabled());
    EXPECT_THROW(loginItem.enable(), status::LoginItemError);
    EXPECT_THROW(loginItem.disable(), status::LoginItemError);
}

// GLib's launcher, which GNOME's session uses for autostart entries, starts the program from our
// entry under its exact path, however awkward. ("%" is left out: GLib checks that the program
// exists before it undoes the "%%" escape, so it would refuse such an entry.)
TEST_F(XdgAutostartLoginItemTest, ARealLauncherStartsTheRecorderFromTheEntry) {
    const std::filesystem::path folder = home.path() / R"(Ana's "apps" $HOME `x` a\b ~ (1); #2 & more)";
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "orvalen recorder";
    const std::filesystem::path marker = home.path() / "started";
    {
        std::ofstream script(program);
        // Written whole, then renamed: the test never reads half a marker.
        script << "#!/bin/sh\nprintf '%s' \"$0\" > '" << marker.string() << ".part' && mv '"
               << marker.string() << ".part' '" << marker.string() << "'\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    XdgAutostartLoginItem recorder(program, environment);
    recorder.enable();
    testing::ChildProcess launcher({"/usr/bin/gio", "launch", recorder.entryPath().string()},
                                   {{"HOME", home.path().string()}});
    const std::optional<testing::ChildProcess::Exit> launched = launcher.waitFor(10s);
    ASSERT_TRUE(launched);
    ASSERT_TRUE(launched->exited && launched->code == 0) << launched->standardError;

    // The launcher does not wait for the program; it writes the marker soon after.
    for (int attempt = 0; attempt < 500 && !std::filesystem::exists(marker); ++attempt) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(testing::TemporaryHome::readFile(marker), program.string());
}

}  // namespace
}  // namespace orvalen::platform

// RecorderTrayTests.cpp: the real recorder in a desktop with a tray host, as KDE's panel, waybar or
// GNOME's AppIndicator extension are: Qt's tray icon is a StatusNotifierItem on the session bus, the
// same on X11 and on Wayland, so the test plays the host on a private bus (testing::TestTrayHost)
// under Xvfb and does over the bus what a panel does when the user clicks: it reads the icon's
// menu, opens the Trust Console from it after the user closed it, asks the item to show its menu as
// a panel without menus does, and quits the recorder from it. Hosts that come and go: a host started
// after the recorder, a host started anew, a host that drops the live item (swaybar 1.7), and an X11
// system tray (XEmbed, as trayer is) started after the recorder.
#include "RecorderProcess.h"

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/PrivateDBusDaemon.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/DesktopXClient.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/TestTrayHost.h>
#include <RecorderTestSupport/TestXEmbedTray.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalen {
namespace {

using app::testing::kQuitLimit;
using app::testing::kStartUpTimeout;
using app::testing::occurrences;
using app::testing::recorderEnvironment;
using app::testing::recorderPath;
using testing::ChildProcess;
using testing::TemporaryHome;
using testing::TestTrayHost;

// Whether the recorder's output comes to hold `line` (a log line's start) `times` times.
bool logSaysTimes(ChildProcess& recorder, const std::string& line, int times) {
    return testing::eventually(
        [&] { return occurrences(recorder.standardOutputSoFar(), line) == static_cast<std::size_t>(times); },
        kStartUpTimeout);
}

bool consoleShown(testing::DesktopXClient& desktop) {
    const std::vector<std::string> titles = desktop.viewableWindowTitles();
    return std::find(titles.begin(), titles.end(), "Orvalen") != titles.end();
}

class RecorderTraySlow : public ::testing::Test {
protected:
    testing::XvfbServer xvfb_;
};

TEST_F(RecorderTraySlow, WithATrayHostTheRecorderLivesInTheTrayAndItsMenuWorks) {
    testing::qtTestApplication();
    testing::PrivateDBusDaemon bus;
    TestTrayHost tray(bus.address());
    testing::DesktopXClient desktop(xvfb_.display());
    TemporaryHome home;
    ChildProcess recorder({recorderPath()}, recorderEnvironment(home, xvfb_.display(), bus.address()));
    ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Sleep/wake hooks installed", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(testing::eventually([&] { return !tray.items().empty(); }, kStartUpTimeout))
        << "the recorder's icon never registered with the tray host\n"
        << recorder.standardOutputSoFar();
    const TestTrayHost::Item item = tray.items().front();
    EXPECT_EQ(recorder.standardOutputSoFar().find("No system tray"), std::string::npos);
    EXPECT_EQ(tray.itemProperty(item, "Status").toString(), "Active");
    EXPECT_EQ(tray.itemProperty(item, "Category").toString(), "ApplicationStatus");

    const std::vector<TestTrayHost::MenuEntry> menu = tray.menu(item);
    for (const QString& label : {QStringLiteral("Orvalen"), QStringLiteral("Open Orvalen\u2026"),
                                 QStringLiteral("Start at Login"), QStringLiteral("Quit Orvalen")}) {
        SCOPED_TRACE(label.toStdString());
        const auto entry = TestTrayHost::entryLabelled(menu, label);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->visible);
    }
    // The pause and play symbols are drawn as icons, not sent as characters a panel's font may lack.
    EXPECT_TRUE(TestTrayHost::entryLabelled(menu, QStringLiteral("Pause Recording")));

    // The first run opens the Trust Console; closed, it comes back from the tray.
    ASSERT_TRUE(testing::eventually([&] { return consoleShown(desktop); }, kStartUpTimeout));
    ASSERT_EQ(desktop.closeWindowsTitled("Orvalen"), 1);
    ASSERT_TRUE(testing::eventually([&] { return !consoleShown(desktop); }, kStartUpTimeout))
        << "closing the window hides it";
    tray.click(item, TestTrayHost::entryLabelled(menu, QStringLiteral("Open Orvalen\u2026"))->id);
    EXPECT_TRUE(testing::eventually([&] { return consoleShown(desktop); }, kStartUpTimeout));

    // A panel that draws no menus (swaybar 1.7) asks the item for its menu, on the right button or the
    // middle one: the menu opens on the screen, where there was none before.
    for (const char* method : {"ContextMenu", "SecondaryActivate"}) {
        SCOPED_TRACE(method);
        ASSERT_EQ(desktop.viewablePopUpCount(), 0);
        tray.askForMenu(item, QString::fromLatin1(method), 600, 10);
        EXPECT_TRUE(testing::eventually([&] { return desktop.viewablePopUpCount() == 1; }, kStartUpTimeout))
            << "no menu opened";
        // Escape closes it (typed again should the menu's window have been made anew meanwhile).
        ASSERT_TRUE(testing::eventually(
            [&] {
                desktop.pressEscapeOnPopUps();
                return desktop.viewablePopUpCount() == 0;
            },
            kStartUpTimeout));
    }

    tray.click(item, TestTrayHost::entryLabelled(menu, QStringLiteral("Quit Orvalen"))->id);
    const auto exit = recorder.waitFor(kQuitLimit);
    ASSERT_TRUE(exit) << "Quit Orvalen in the tray did not end the recorder";
    EXPECT_TRUE(exit->exited && exit->code == 0) << exit->standardOutput << exit->standardError;
    EXPECT_NE(exit->standardOutput.find("[orvalen-recorder] applicationWillTerminate"), std::string::npos)
        << exit->standardOutput;
}

// A host started after the recorder (the recorder began without a tray and opened its window) gets
// the icon, with its menu; so does a host started anew after the first went.
TEST_F(RecorderTraySlow, ATrayHostStartedAfterTheRecorderGetsTheIconAndSoDoesTheNextOne) {
    testing::qtTestApplication();
    testing::PrivateDBusDaemon bus;
    TemporaryHome home;
    ChildProcess recorder({recorderPath()}, recorderEnvironment(home, xvfb_.display(), bus.address()));
    ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Sleep/wake hooks installed", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_NE(recorder.standardOutputSoFar().find("No system tray"), std::string::npos)
        << recorder.standardOutputSoFar();

    for (int host = 1; host <= 2; ++host) {
        SCOPED_TRACE(host);
        auto tray = std::make_unique<TestTrayHost>(bus.address());
        ASSERT_TRUE(testing::eventually([&] { return !tray->items().empty(); }, kStartUpTimeout))
            << "the recorder's icon never registered with the tray host\n"
            << recorder.standardOutputSoFar();
        const std::vector<TestTrayHost::MenuEntry> menu = tray->menu(tray->items().front());
        EXPECT_TRUE(TestTrayHost::entryLabelled(menu, QStringLiteral("Quit Orvalen")));
        EXPECT_TRUE(logSaysTimes(recorder, "[MenuBarController] A tray host appeared", host))
            << recorder.standardOutputSoFar();
        tray.reset();
        EXPECT_TRUE(logSaysTimes(recorder, "[MenuBarController] The tray host left", host))
            << recorder.standardOutputSoFar();
    }
    const ChildProcess::Exit exit = app::testing::quit(recorder, SIGTERM);
    EXPECT_TRUE(exit.exited && exit.code == 0) << exit.standardOutput << exit.standardError;
}

// swaybar 1.7 drops every item whose bus name starts with that of a program that left (the item
// :1.376 when :1.37 goes): the live item registers again, and the log says so.
TEST_F(RecorderTraySlow, AnIconTheTrayHostDropsWhileTheRecorderRunsRegistersAgain) {
    testing::qtTestApplication();
    testing::PrivateDBusDaemon bus;
    TestTrayHost tray(bus.address());
    TemporaryHome home;
    ChildProcess recorder({recorderPath()}, recorderEnvironment(home, xvfb_.display(), bus.address()));
    ASSERT_TRUE(testing::eventually([&] { return !tray.items().empty(); }, kStartUpTimeout))
        << recorder.standardOutputSoFar();
    const TestTrayHost::Item item = tray.items().front();

    tray.dropItem(item);
    ASSERT_TRUE(testing::eventually([&] { return !tray.items().empty(); }, kStartUpTimeout))
        << "the dropped icon never registered again\n"
        << recorder.standardOutputSoFar();
    EXPECT_EQ(tray.items().front().service, item.service);
    EXPECT_EQ(tray.items().front().path, item.path);
    EXPECT_TRUE(testing::eventually(
        [&] {
            return recorder.standardOutputSoFar().find(
                       "[MenuBarController] The tray host dropped Orvalen's icon") != std::string::npos;
        },
        kStartUpTimeout))
        << recorder.standardOutputSoFar();

    const std::vector<TestTrayHost::MenuEntry> menu = tray.menu(tray.items().front());
    tray.click(tray.items().front(), TestTrayHost::entryLabelled(menu, QStringLiteral("Quit Orvalen"))->id);
    const auto exit = recorder.waitFor(kQuitLimit);
    ASSERT_TRUE(exit) << "Quit Orvalen in the tray did not end the recorder";
    EXPECT_TRUE(exit->exited && exit->code == 0) << exit->standardOutput << exit->standardError;
}

// An X11 session whose tray speaks only the XEmbed protocol (trayer, stalonetray), started after the
// recorder: the icon asks it to dock, and asks the next one that takes its place.
TEST_F(RecorderTraySlow, AnX11SystemTrayStartedAfterTheRecorderDocksTheIcon) {
    testing::PrivateDBusDaemon bus;
    TemporaryHome home;
    ChildProcess recorder({recorderPath()}, recorderEnvironment(home, xvfb_.display(), bus.address()));
    ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Sleep/wake hooks installed", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_NE(recorder.standardOutputSoFar().find("No system tray"), std::string::npos);

    for (int tray = 1; tray <= 2; ++tray) {
        SCOPED_TRACE(tray);
        testing::TestXEmbedTray xembed(xvfb_.display());
        EXPECT_TRUE(testing::eventually([&] { return !xembed.dockRequests().empty(); }, kStartUpTimeout))
            << "the recorder's icon never asked the X11 system tray to dock it\n"
            << recorder.standardOutputSoFar();
        EXPECT_TRUE(logSaysTimes(recorder, "[MenuBarController] A tray host appeared", tray))
            << recorder.standardOutputSoFar();
    }
    const ChildProcess::Exit exit = app::testing::quit(recorder, SIGTERM);
    EXPECT_TRUE(exit.exited && exit.code == 0) << exit.standardOutput << exit.standardError;
}

}  // namespace
}  // namespace orvalen

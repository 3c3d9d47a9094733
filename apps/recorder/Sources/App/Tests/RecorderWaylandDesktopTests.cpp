// RecorderWaylandDesktopTests.cpp: the rest of the desktop in a Wayland session
// (HeadlessWaylandDesktop: sway without a GPU, with the portal that captures), around the real
// recorder: the Trust Console is a window of Qt's own Wayland platform (no X display exists to fall
// back on) that gives back its window buffers while it is closed, the tray icon is a StatusNotifierItem a
// tray host (testing::TestTrayHost) shows and clicks, and whose menu opens when a host without menus
// asks for it, logind's LockedHint (testing::TestLogind on the
// session's system bus) pauses the portal's capture and resumes it, and the energy policy of a running
// analysis reads the user's idle time from logind's IdleHint, the one idle source this desktop has. Windows
// are found with sway's criteria: a query that matches no window fails.
#include "AnalysingRecorderHome.h"
#include "RecorderProcess.h"

#include <Capture/SystemEnergyPolicy.h>
#include <Platform/PowerProfile.sysfs.adapter.h>
#include <Platform/PowerSupply.sysfs.adapter.h>
#include <Platform/ThermalSensor.sysfs.adapter.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/HeadlessWaylandDesktop.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/TestLogind.h>
#include <RecorderTestSupport/TestTrayHost.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::eventually;
using ::orvalen::testing::HeadlessWaylandDesktop;
using ::orvalen::testing::queryRows;
using ::orvalen::testing::TemporaryHome;
using ::orvalen::testing::TestLogind;
using ::orvalen::testing::TestTrayHost;
using testing::kQuitLimit;
using testing::kStartUpTimeout;
using testing::recorderEnvironment;
using testing::recorderPath;

class RecorderWaylandDesktopSlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = HeadlessWaylandDesktop::missingParts()) {
            GTEST_SKIP() << *missing;
        }
        ::orvalen::testing::qtTestApplication();  // the played services talk QtDBus
        desktop_.emplace();
    }

    // The recorder as the session starts it: Qt chooses its platform itself, and the desktop's bus
    // is its system bus too, where logind may be played.
    ChildProcess startRecorder() {
        ::orvalen::testing::EnvironmentOverrides environment = recorderEnvironment(home_, std::nullopt);
        for (const auto& [name, value] : desktop_->sessionEnvironment()) {
            environment[name] = value;
        }
        environment["QT_QPA_PLATFORM"] = std::nullopt;
        environment["QT_WAYLAND_DISABLE_WINDOWDECORATION"] = std::nullopt;  // the recorder decides
        environment["DBUS_SYSTEM_BUS_ADDRESS"] = desktop_->busAddress();
        return ChildProcess({recorderPath()}, environment);
    }

    // The resident kibibytes of the recorder's mappings of Qt's window buffers (shared memory the
    // compositor reads the windows' pictures from).
    long windowBufferKiB(const ChildProcess& recorder) const {
        std::ifstream mappings("/proc/" + std::to_string(recorder.pid()) + "/smaps");
        long kib = 0;
        bool windowBuffer = false;
        for (std::string line; std::getline(mappings, line);) {
            if (line.rfind("Rss:", 0) == 0) {
                kib += windowBuffer ? std::stol(line.substr(4)) : 0;
            } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                       line.find(' ') > line.find('-')) {
                windowBuffer =
                    line.find("/memfd:wayland-shm") != std::string::npos;  // a mapping's first line
            }
        }
        return kib;
    }

    // Whether sway shows the Trust Console as a window of Qt's Wayland platform, not through XWayland.
    bool consoleShownOnWayland() { return desktop_->swaymsg({"[app_id=orvalen shell=xdg_shell] focus"}); }
    bool consoleShown() { return desktop_->swaymsg({"[app_id=orvalen] focus"}); }

    // The monitors not recorded as the query tool's `status` names them from the status file (which
    // `top` shows).
    std::vector<std::string> monitorsNotRecordedSaid() const {
        ChildProcess status(
            {(fs::path(recorderPath()).parent_path() / "orvalen-query").string(), "status", "--json"},
            {{"HOME", home_.path().string()}});
        const auto exit = status.waitFor(kStartUpTimeout);
        if (!exit || !exit->exited || exit->code != 0) {
            return {"status failed"};
        }
        const nlohmann::json reply = nlohmann::json::parse(exit->standardOutput, nullptr, false);
        return reply.is_object() && reply["data"].contains("monitors_not_recorded")
                   ? reply["data"]["monitors_not_recorded"].get<std::vector<std::string>>()
                   : std::vector<std::string>{};
    }

    std::optional<HeadlessWaylandDesktop> desktop_;
    TemporaryHome home_;
};

TEST_F(RecorderWaylandDesktopSlow, TheConsoleIsAWaylandWindowAndTheTrayIconOpensItAndQuits) {
    TestTrayHost tray(desktop_->busAddress());
    ChildProcess recorder = startRecorder();
    // The first run opens the Trust Console.
    ASSERT_TRUE(eventually([&] { return consoleShownOnWayland(); }, kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(eventually([&] { return !tray.items().empty(); }, kStartUpTimeout))
        << "the recorder's icon never registered with the tray host\n"
        << recorder.standardOutputSoFar();
    const TestTrayHost::Item item = tray.items().front();
    const std::vector<TestTrayHost::MenuEntry> menu = tray.menu(item);
    const auto open = TestTrayHost::entryLabelled(menu, QStringLiteral("Open Orvalen\u2026"));
    const auto quit = TestTrayHost::entryLabelled(menu, QStringLiteral("Quit Orvalen"));
    ASSERT_TRUE(open && quit);

    // sway draws the windows' decorations: the window is drawn without EGL, which with Mesa would
    // bring its LLVM (tens of megabytes) into the recorder.
    EXPECT_NE(recorder.standardOutputSoFar().find("The compositor draws the windows' decorations"),
              std::string::npos)
        << recorder.standardOutputSoFar();
    const std::string mapped = TemporaryHome::readFile("/proc/" + std::to_string(recorder.pid()) + "/maps");
    EXPECT_EQ(mapped.find("libLLVM"), std::string::npos);
    EXPECT_EQ(mapped.find("libEGL_mesa"), std::string::npos);

    // Closed with the compositor's close, it is only hidden, and gives back the buffers it was drawn
    // into (the size of the window each, tiled over the whole output: more than half of it); the
    // tray brings it back, drawn anew.
    constexpr long kHalfTheOutputKiB = 1920L * 540 * 4 / 1024;
    EXPECT_TRUE(eventually([&] { return windowBufferKiB(recorder) > kHalfTheOutputKiB; }, kStartUpTimeout))
        << windowBufferKiB(recorder) << " KiB of window buffers";
    ASSERT_TRUE(desktop_->swaymsg({"[app_id=orvalen] kill"}));
    ASSERT_TRUE(eventually([&] { return !consoleShown(); }, kStartUpTimeout));
    EXPECT_TRUE(eventually([&] { return windowBufferKiB(recorder) == 0; }, kStartUpTimeout))
        << windowBufferKiB(recorder) << " KiB of window buffers kept";

    // swaybar 1.7 draws no menus: it asks the item for its menu on the middle button
    // (SecondaryActivate) and the right one (ContextMenu). Without a click of the recorder's own to
    // open a popup from, the menu is a window of its own, which sway floats (a window of a menu's
    // size, not a tile of the output), whether a window of the recorder's has the focus or none is
    // open, as here: the person works in another program, or Qt has not yet heard that the window
    // it opened has the focus.
    const auto menuShown = [&] { return desktop_->swaymsg({"[app_id=orvalen floating] focus"}); };
    tray.askForMenu(item, QStringLiteral("SecondaryActivate"), 1900, 10);
    ASSERT_TRUE(eventually(menuShown, kStartUpTimeout)) << recorder.standardOutputSoFar();
    ASSERT_TRUE(desktop_->swaymsg({"[app_id=orvalen floating] kill"}));
    ASSERT_TRUE(eventually([&] { return !consoleShown(); }, kStartUpTimeout));

    tray.click(item, open->id);
    EXPECT_TRUE(eventually([&] { return consoleShownOnWayland(); }, kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_TRUE(eventually([&] { return windowBufferKiB(recorder) > 0; }, kStartUpTimeout));

    // Asked for over the window, the menu floats too; asked again while it is open it stays, and
    // closing it leaves the recorder as it was.
    ASSERT_FALSE(menuShown());
    tray.askForMenu(item, QStringLiteral("SecondaryActivate"), 1900, 10);
    EXPECT_TRUE(eventually(menuShown, kStartUpTimeout)) << recorder.standardOutputSoFar();
    tray.askForMenu(item, QStringLiteral("ContextMenu"), 1900, 10);
    EXPECT_TRUE(menuShown());
    ASSERT_TRUE(desktop_->swaymsg({"[app_id=orvalen floating] kill"}));
    ASSERT_TRUE(eventually([&] { return !menuShown(); }, kStartUpTimeout));
    EXPECT_TRUE(consoleShownOnWayland());

    tray.click(item, quit->id);
    const auto exit = recorder.waitFor(kQuitLimit);
    ASSERT_TRUE(exit) << "Quit Orvalen in the tray did not end the recorder";
    EXPECT_TRUE(exit->exited && exit->code == 0) << exit->standardOutput << exit->standardError;
    // Qt says nothing of what Wayland does not do (placing or raising a window) on the way.
    EXPECT_EQ(exit->standardError.find("qt.qpa"), std::string::npos) << exit->standardError;
}

// A monitor connected while recording is not in the screen cast: the state says so, and the tray
// names it and offers to choose the monitors again. A dialog cancelled leaves capture as it was;
// the monitor chosen (this back end shares one a session) is recorded under a display id of its own.
TEST_F(RecorderWaylandDesktopSlow, AMonitorConnectedLaterIsNamedAndOfferedUntilItIsChosen) {
    TestTrayHost tray(desktop_->busAddress());
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(recorder.waitForOutput("[StreamCapture] Started", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(eventually([&] { return !tray.items().empty(); }, kStartUpTimeout));
    const TestTrayHost::Item item = tray.items().front();
    const auto entry = [&](const char* label) {
        return TestTrayHost::entryLabelled(tray.menu(item), QString::fromUtf8(label));
    };
    const char* const choose = "Choose Monitors to Record\u2026";
    EXPECT_FALSE(entry(choose) && entry(choose)->visible) << "every monitor is recorded: nothing to offer";

    ASSERT_TRUE(desktop_->addOutput());
    const std::string second = "HEADLESS-2";
    ASSERT_TRUE(
        desktop_->swaymsg({"output", second, "resolution", "1920x1080", "bg", "#c81e1e", "solid_color"}));
    ASSERT_TRUE(
        recorder.waitForOutput("[RecorderState] recording (HEADLESS-2 not recorded)", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(eventually([&] { return entry(choose) && entry(choose)->visible; }, kStartUpTimeout));
    EXPECT_TRUE(entry("HEADLESS-2 is not recorded: choose the monitors again"));
    EXPECT_TRUE(
        eventually([&] { return monitorsNotRecordedSaid() == std::vector<std::string>{"HEADLESS-2"}; },
                   kStartUpTimeout));

    desktop_->refuseDialogs();
    tray.click(item, entry(choose)->id);
    ASSERT_TRUE(recorder.waitForOutput(
        "[ScreenCast] The monitors recorded stay as they were (the dialog was cancelled)", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_EQ(desktop_->dialogsShown(), 2);
    EXPECT_EQ(recorder.standardOutputSoFar().find("Screen capture access was cancelled"), std::string::npos);

    const fs::path database = home_.orvalenFolder() / "orvalen.db";
    const auto displayIds = [&] { return queryRows(database, "SELECT DISTINCT display_id FROM frames"); };
    // The first monitor's frame: the compositor's first can come before the stream has a buffer for it.
    ASSERT_TRUE(desktop_->drawAnewUntil([&] { return !displayIds().empty(); }, kStartUpTimeout));
    ASSERT_EQ(displayIds().size(), 1U);
    desktop_->answerDialogs(second, 0s);
    tray.click(item, entry(choose)->id);
    ASSERT_TRUE(eventually(
        [&] {
            return testing::occurrences(recorder.standardOutputSoFar(),
                                        "Display change handled. Now capturing 1") >= 2;
        },
        kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_TRUE(desktop_->drawAnewUntil([&] { return displayIds().size() == 2; }, kStartUpTimeout, second))
        << recorder.standardOutputSoFar();
    EXPECT_EQ(desktop_->dialogsShown(), 3);
    // This back end shares one monitor a session: the first is now the one left out, and every
    // surface names it (the tray, the log, the status file `top` shows, and `status`).
    EXPECT_TRUE(entry(choose) && entry(choose)->visible);
    EXPECT_TRUE(
        recorder.waitForOutput("[RecorderState] recording (HEADLESS-1 not recorded)", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_TRUE(eventually([&] { return entry("HEADLESS-1 is not recorded: choose the monitors again"); },
                           kStartUpTimeout));
    EXPECT_TRUE(
        eventually([&] { return monitorsNotRecordedSaid() == std::vector<std::string>{"HEADLESS-1"}; },
                   kStartUpTimeout));
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

TEST_F(RecorderWaylandDesktopSlow, LogindsLockedHintPausesTheScreenCastAndResumesIt) {
    TestLogind logind(desktop_->busAddress());
    ChildProcess recorder = startRecorder();
    ASSERT_TRUE(recorder.waitForOutput("[ScreenCast] Screen cast running", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Sleep/wake hooks installed", kStartUpTimeout))
        << recorder.standardOutputSoFar();

    logind.setSessionProperty("LockedHint", true);
    ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Screen locked \u2014 all captures paused",
                                       kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_NE(recorder.standardOutputSoFar().find("Paused (screenLock)"), std::string::npos)
        << recorder.standardOutputSoFar();
    logind.setSessionProperty("LockedHint", false);
    ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Screen unlocked \u2014 all captures resumed",
                                       kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_NE(recorder.standardOutputSoFar().find("Resumed from screenLock. Active reasons: none"),
              std::string::npos)
        << recorder.standardOutputSoFar();
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

TEST_F(RecorderWaylandDesktopSlow, TheEnergyPolicyReadsTheIdleTimeFromLogindsIdleHint) {
    if (const auto reason = testing::AnalysingRecorderHome::skipReason()) {
        GTEST_SKIP() << *reason;
    }
    // Idle for ten minutes by logind's monotonic clock, which is this machine's CLOCK_MONOTONIC.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto idleSince = std::chrono::seconds(now.tv_sec) - std::chrono::minutes(10);
    TestLogind logind(desktop_->busAddress());
    logind.setSessionProperty(
        "IdleSinceHintMonotonic",
        QVariant::fromValue(static_cast<quint64>(std::chrono::microseconds(idleSince).count())));
    logind.setSessionProperty("IdleHint", true);

    // The runtime files in place, so that analysis, and with it the energy policy, starts.
    testing::AnalysingRecorderHome analysing;
    ::orvalen::testing::EnvironmentOverrides environment = analysing.environment();
    for (const auto& [name, value] : desktop_->sessionEnvironment()) {
        environment[name] = value;
    }
    environment["DISPLAY"] = std::nullopt;
    environment["QT_QPA_PLATFORM"] = "offscreen";  // the first run's window would fill every frame
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = desktop_->busAddress();
    ChildProcess recorder({recorderPath()}, environment);
    ASSERT_TRUE(recorder.waitForOutput("[IdleTime] Idle time from logind's idle hint of this session",
                                       std::chrono::seconds(120)))
        << recorder.standardOutputSoFar();

    // What the policy makes of ten idle minutes depends on this machine's power and heat, read here
    // as the recorder reads them: on a cool machine on mains power it is the opportunity to work.
    platform::SysfsThermalSensor thermal;
    platform::SysfsPowerProfile profile;
    platform::SysfsPowerSupply power;
    const capture::EnergyMode expected = capture::SystemEnergyPolicy::decideMode(
        thermal.read(), profile.isLowPowerMode(), power.read(), 600.0);
    if (expected == capture::EnergyMode::opportunity) {
        EXPECT_TRUE(recorder.waitForOutput("\u2192 opportunity", kStartUpTimeout))
            << recorder.standardOutputSoFar();
        // Ten minutes and the seconds the start took, which a busy machine makes more than ten.
        ::timespec later{};
        ::clock_gettime(CLOCK_MONOTONIC, &later);
        const std::string output = recorder.standardOutputSoFar();
        const std::size_t at = output.find(" idle=");
        ASSERT_NE(at, std::string::npos) << output;
        const long idle = std::strtol(output.c_str() + at + 6, nullptr, 10);
        EXPECT_GE(idle, 600) << output;
        EXPECT_LE(idle, 600 + (later.tv_sec - now.tv_sec) + 1) << output;
    }
    EXPECT_EQ(testing::quit(recorder, SIGTERM).code, 0);
}

}  // namespace
}  // namespace orvalen::app

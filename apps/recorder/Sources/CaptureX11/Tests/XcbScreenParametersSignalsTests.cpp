// XcbScreenParametersSignalsTests.cpp: display changes from a real Xvfb server, made by a second X
// client that plays the desktop (monitors added and removed, outputs switched off, the screen
// resized). The adapter reads them on the Qt event loop; its settle wait runs on a clock the test
// moves by hand, and the notification reaches a main actor the test drives.
#include <CaptureX11/ScreenParametersSignals.xcb.adapter.h>

#include <Capture/ScreenCapture.port.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <RecorderTestSupport/DesktopXClient.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <optional>

namespace orvalen::platform {
namespace {

using namespace std::chrono_literals;
using testing::eventuallyWithQtEvents;

constexpr auto kSettleTime = XcbScreenParametersSignals::kSettleTime;

// An X server, the desktop, and the adapter with its clock and main actor.
class DisplayChangeRig {
public:
    DisplayChangeRig() : desktop(server->display()) {
        testing::qtTestApplication();
        adapter.emplace(server->display(), context.get_executor(), clock, mainActor);
        adapter->setHandler([this] { ++notifications; });
    }

    // Lets the adapter read what the server sent until it has (re)started its settle wait: a new
    // sleeper on the clock. Call sleeperMark() before the change.
    std::size_t sleeperMark() const { return clock.sleeperCount(); }
    bool noticedSince(std::size_t mark) {
        return eventuallyWithQtEvents([&] {
            runTimers();
            return clock.sleeperCount() > mark;
        });
    }
    // Lets the adapter read whatever the server has sent, in a fixed number of event-loop turns
    // (a readable socket is served in the next turn).
    void readForAWhile() {
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
            runTimers();
        }
    }
    // Moves time and lets what is due run: the waits on the pool, then the main actor.
    void advance(Clock::Duration step) {
        clock.advance(step);
        runTimers();
    }

    std::optional<testing::XvfbServer> server{std::in_place, "1600x600x24"};
    testing::DesktopXClient desktop;
    asio::io_context context;
    testing::ManualTaskClock clock;
    testing::ManualMainActor mainActor;
    std::optional<XcbScreenParametersSignals> adapter;
    int notifications = 0;

private:
    void runTimers() {
        for (int round = 0; round < 3; ++round) {
            context.restart();
            context.poll();
            mainActor.runPending();
        }
    }
};

TEST(XcbScreenParametersSignalsSlow, ABurstOfChangesIsOneNotificationOnceTheDisplaysSettle) {
    DisplayChangeRig rig;
    const std::size_t mark = rig.sleeperMark();
    rig.desktop.setMonitor("LEFT-1", 0, 0, 800, 600);
    rig.desktop.deleteMonitor("LEFT-1");
    rig.desktop.switchOffOutputs();
    ASSERT_TRUE(rig.noticedSince(mark));
    // The tail of the burst, still unread when the wait runs out.
    rig.desktop.setScreenSize(800, 600);

    rig.advance(kSettleTime - 1ms);
    EXPECT_EQ(rig.notifications, 0) << "handed on before the displays settled";
    rig.advance(1ms);
    EXPECT_EQ(rig.notifications, 1);
    // The whole burst went with that notification, the unread tail too: nothing is left to start
    // another wait.
    const std::size_t afterDelivery = rig.sleeperMark();
    rig.readForAWhile();
    EXPECT_EQ(rig.sleeperMark(), afterDelivery);
    rig.advance(10 * kSettleTime);
    EXPECT_EQ(rig.notifications, 1) << "one burst, one notification";

    // A later change is a notification of its own.
    const std::size_t secondMark = rig.sleeperMark();
    rig.desktop.setScreenSize(1600, 600);
    ASSERT_TRUE(rig.noticedSince(secondMark));
    rig.advance(kSettleTime);
    EXPECT_EQ(rig.notifications, 2);
}

TEST(XcbScreenParametersSignalsSlow, EachChangeOfABurstStartsTheWaitAgain) {
    DisplayChangeRig rig;
    rig.desktop.switchOffOutputs();
    std::size_t mark = rig.sleeperMark();
    rig.desktop.setScreenSize(800, 600);
    ASSERT_TRUE(rig.noticedSince(mark));
    rig.advance(kSettleTime - 100ms);

    mark = rig.sleeperMark();
    rig.desktop.setScreenSize(1200, 600);
    ASSERT_TRUE(rig.noticedSince(mark));
    rig.advance(100ms);
    EXPECT_EQ(rig.notifications, 0) << "the second change came before the first had settled";
    rig.advance(kSettleTime - 100ms);
    EXPECT_EQ(rig.notifications, 1);
}

TEST(XcbScreenParametersSignalsSlow, AnEmptyHandlerStopsDeliveryAndANewOneResumesIt) {
    DisplayChangeRig rig;
    std::size_t mark = rig.sleeperMark();
    rig.desktop.switchOffOutputs();
    ASSERT_TRUE(rig.noticedSince(mark));
    rig.adapter->setHandler({});
    rig.advance(kSettleTime);
    EXPECT_EQ(rig.notifications, 0) << "a change noticed before the handler went is not handed on";

    int laterNotifications = 0;
    rig.adapter->setHandler([&] { ++laterNotifications; });
    mark = rig.sleeperMark();
    rig.desktop.setScreenSize(800, 600);
    ASSERT_TRUE(rig.noticedSince(mark));
    rig.advance(kSettleTime);
    EXPECT_EQ(laterNotifications, 1);
    EXPECT_EQ(rig.notifications, 0);
}

TEST(XcbScreenParametersSignalsSlow, LosingTheXServerIsSaidOnceAndListeningStops) {
    testing::ScopedLogCapture logs;
    DisplayChangeRig rig;
    const std::size_t mark = rig.sleeperMark();
    rig.desktop.switchOffOutputs();
    ASSERT_TRUE(rig.noticedSince(mark));
    rig.server.reset();

    const auto lines = [&] { return logs.messagesStartingWith("[ScreenParameters]"); };
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return !lines().empty(); }));
    // A closed socket stays readable: a notifier left on would fire in every one of these turns.
    rig.readForAWhile();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[ScreenParameters] Lost the X display — display changes are no longer noticed"}));
    rig.advance(kSettleTime);
    EXPECT_EQ(rig.notifications, 0) << "the change noticed before the loss is dropped with the display";
}

TEST(XcbScreenParametersSignals, WithoutAnXServerDisplayChangesAreUnavailable) {
    testing::qtTestApplication();
    asio::io_context context;
    testing::ManualTaskClock clock;
    testing::ManualMainActor mainActor;
    EXPECT_THROW(XcbScreenParametersSignals(":4242", context.get_executor(), clock, mainActor),
                 capture::CaptureError);
}

}  // namespace
}  // namespace orvalen::platform

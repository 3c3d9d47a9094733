// ScreenCastRetriesTests.cpp: the back-off and the log lines of screen cast outages, on a clock the
// tests move: tries come soon at first and settle at one every 30 s however long the outage lasts,
// PipeWire is looked at every 2 s while it is silent and tried 3 s after it answers again, and the
// log has a line for each change of what the retrying waits for and one when the screen cast is
// back, never one per try.
#include <CaptureWayland/ScreenCastRetries.h>

#include <OrvalenTestSupport/ManualClock.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalen::platform {
namespace {

using namespace std::chrono_literals;
using Step = ScreenCastRetries::Step;

class ScreenCastRetriesTest : public ::testing::Test {
protected:
    // Waits as the caller would before the next try, and keeps the step's line.
    void follow(const Step& step) {
        if (step.line) {
            lines.push_back(*step.line);
        }
        if (step.nextTry) {
            delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(*step.nextTry));
            clock.advance(*step.nextTry);
        }
    }

    testing::ManualClock clock;
    ScreenCastRetries retries{clock};
    std::vector<std::string> lines;
    std::vector<std::chrono::seconds> delays;
};

TEST_F(ScreenCastRetriesTest, APortalOutageIsTriedLessAndLessOftenAndLoggedOnceAndWhenItEnds) {
    follow(retries.lost("PipeWire: connection error"));
    EXPECT_TRUE(retries.inOutage());
    for (int attempt = 0; attempt < 9; ++attempt) {
        follow(retries.tryFailed(attempt % 2 == 0 ? "CreateSession: refused" : "Start: refused"));
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{0s, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s}));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0],
              "[ScreenCast] The portal cannot start the screen cast yet (CreateSession: refused); trying "
              "again, less and less often, at least every 30 s");
    clock.advance(4s);
    EXPECT_EQ(retries.running(), "[ScreenCast] Screen cast back after 155 s");
    EXPECT_FALSE(retries.inOutage());

    // The next outage starts over.
    delays.clear();
    follow(retries.lost("the screen's node 36 went away"));
    follow(retries.tryFailed("CreateSession: refused"));
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{0s, 1s}));
    EXPECT_EQ(lines.size(), 2U) << "a new outage says again what it waits for";
}

TEST_F(ScreenCastRetriesTest, PipeWireIsLookedAtUntilItAnswersAndTriedAMomentLater) {
    follow(retries.lost("PipeWire: connection error"));
    for (int look = 0; look < 6; ++look) {
        follow(retries.pipeWireSilent());
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{0s, 2s, 2s, 2s, 2s, 2s, 2s}));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[ScreenCast] PipeWire does not answer; looking again every 2 s, "
                                        "and restoring the screen cast once it is back"}));
    EXPECT_EQ(retries.pipeWireAnswered(), 3s) << "the portal's back end comes back with PipeWire";
    EXPECT_EQ(retries.pipeWireAnswered(), 0s) << "after that pause the try goes ahead";

    // Its back end still cannot use it: a new way of retrying, from the first delay.
    delays.clear();
    follow(retries.tryFailed("Start: refused"));
    follow(retries.tryFailed("Start: refused"));
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{1s, 2s}));
    EXPECT_EQ(lines.size(), 2U);
    EXPECT_EQ(retries.pipeWireAnswered(), 0s) << "PipeWire that never went away is no reason to wait";
    follow(retries.pipeWireSilent());
    EXPECT_EQ(lines.size(), 3U) << "PipeWire went away again";
}

TEST_F(ScreenCastRetriesTest, AnUnansweredRequestWaitsWithoutATimerAndSaysSoOnce) {
    follow(retries.lost("the desktop closed the screen cast session"));
    const Step waiting = retries.noAnswerYet();
    EXPECT_FALSE(waiting.nextTry) << "the answer ends the wait, not a timer";
    follow(waiting);
    follow(retries.noAnswerYet());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[ScreenCast] The portal has not answered yet: it may be asking "
                                        "in its dialog. Waiting for the answer, without a second request"}));
    // The request ended without a grant (its back end restarted): tried again.
    follow(retries.tryFailed("Start: refused"));
    EXPECT_EQ(lines.size(), 2U);
    EXPECT_TRUE(retries.running());
}

TEST_F(ScreenCastRetriesTest, ScreenCastsThatWereNeverLostEndNoOutage) {
    // A first start while the portal is not ready yet: tried again, but there is no outage to end.
    follow(retries.tryFailed("CreateSession: refused"));
    EXPECT_FALSE(retries.inOutage());
    EXPECT_EQ(retries.running(), std::nullopt);
    EXPECT_EQ(lines.size(), 1U);
}

// PipeWire restarted under a portal back end that does not connect to it again (xdg-desktop-portal-wlr
// 0.7): the retrying waits for a back end that has PipeWire, at the back-off's pace, and its line says
// what to run; an unanswered try after PipeWire came back says the same, where no dialog is open.
TEST_F(ScreenCastRetriesTest, ABackEndLeftWithoutPipeWireIsWaitedForAndTheLineSaysToRestartIt) {
    const std::string restart = "systemctl --user restart xdg-desktop-portal-wlr";
    follow(retries.lost("PipeWire: connection error"));
    EXPECT_FALSE(retries.pipeWireWasSilent());
    follow(retries.pipeWireSilent());
    EXPECT_TRUE(retries.pipeWireWasSilent());
    EXPECT_EQ(retries.pipeWireAnswered(), ScreenCastRetries::kAfterPipeWireReturned);
    for (int look = 0; look < 4; ++look) {
        follow(retries.backEndWithoutPipeWire("xdg-desktop-portal-wlr", restart));
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{0s, 2s, 1s, 2s, 4s, 8s}));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1],
              "[ScreenCast] The portal's back end (xdg-desktop-portal-wlr) is not connected to PipeWire: it "
              "does not connect to a PipeWire that restarted by itself, so no screen cast it starts can run. "
              "The kept token waits for a back end that is; restart it: " +
                  restart);
    follow(retries.noAnswerYet(restart));
    EXPECT_EQ(
        lines.back(),
        "[ScreenCast] The portal has not answered since PipeWire came back. If no dialog of your desktop "
        "is open, its back end lost PipeWire: restart it: " +
            restart);
    ASSERT_TRUE(retries.running());
    EXPECT_FALSE(retries.pipeWireWasSilent()) << "the next outage starts afresh";
}

// The back end that served the screen cast gone, with nothing to start it: while a desktop's own
// restart of it may still bring it back the tries go on; then it is looked for at the back-off's pace,
// and the line, once, names it as not running and says what starts it. Found running again, it is
// given the same time anew.
TEST_F(ScreenCastRetriesTest, ABackEndThatIsNotRunningIsLookedForAndTheLineSaysToStartIt) {
    const std::string start = "setsid -f /usr/libexec/xdg-desktop-portal-wlr";
    const auto lookFinds = [&]() -> bool {
        if (const std::optional<Step> step = retries.backEndNotRunning(
                "xdg-desktop-portal-wlr", "org.freedesktop.impl.portal.desktop.wlr", start)) {
            follow(*step);
            return true;
        }
        follow(retries.tryFailed("CreateSession: refused"));
        return false;
    };
    follow(retries.lost("the screen's node 36 went away"));
    EXPECT_FALSE(lookFinds());
    EXPECT_FALSE(lookFinds()) << "1 s gone";
    retries.backEndRuns();
    clock.advance(ScreenCastRetries::kBackEndGoneAfter);
    EXPECT_FALSE(lookFinds()) << "running in between: gone for 0 s";
    EXPECT_FALSE(lookFinds()) << "4 s gone";
    EXPECT_TRUE(lookFinds()) << "12 s gone";
    EXPECT_TRUE(lookFinds());
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{0s, 1s, 2s, 4s, 8s, 16s, 30s}));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(
        lines[1],
        "[ScreenCast] The portal's back end (xdg-desktop-portal-wlr) is not running, and nothing starts "
        "it again (no service on the session bus starts org.freedesktop.impl.portal.desktop.wlr), so no "
        "screen cast can start. The kept token waits for it; start it: " +
            start);
    EXPECT_TRUE(retries.running());
    EXPECT_FALSE(
        retries.backEndNotRunning("xdg-desktop-portal-wlr", "org.freedesktop.impl.portal.desktop.wlr", start))
        << "the next outage starts afresh";
}

}  // namespace
}  // namespace orvalen::platform

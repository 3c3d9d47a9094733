// ScreenLockObserverTests.cpp: lock and unlock events through a fake signal source: log lines,
// deferred callbacks, repeats, and an observer that is gone.
#include <Capture/ScreenLockObserver.h>

#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalen::capture {
namespace {

using orvalen::testing::ManualMainActor;
using orvalen::testing::ScopedLogCapture;

class FakeScreenLockSignals final : public ScreenLockSignals {
public:
    void setHandler(std::function<void(ScreenLockEvent)> newHandler) override {
        handler = std::move(newHandler);
    }
    void fire(ScreenLockEvent event) {
        if (handler) {
            handler(event);
        }
    }
    std::function<void(ScreenLockEvent)> handler;
};

TEST(ScreenLockObserver, LogsEachEventAndCallsBackInALaterTurn) {
    ScopedLogCapture logs;
    FakeScreenLockSignals lockSignals;
    ManualMainActor mainActor;
    std::vector<std::string> calls;
    {
        ScreenLockObserver observer(lockSignals, mainActor);
        EXPECT_TRUE(logs.contains("[ScreenLock] Observer registered"));

        lockSignals.fire(ScreenLockEvent::locked);  // no callback set yet: only the line
        EXPECT_EQ(mainActor.runPending(), 1U);

        observer.setOnLock([&] { calls.push_back("lock"); });
        observer.setOnUnlock([&] { calls.push_back("unlock"); });
        lockSignals.fire(ScreenLockEvent::unlocked);  // without a lock before it
        lockSignals.fire(ScreenLockEvent::locked);
        lockSignals.fire(ScreenLockEvent::locked);
        EXPECT_TRUE(calls.empty()) << "never inside the delivery";
        mainActor.runPending();
        EXPECT_EQ(calls, (std::vector<std::string>{"unlock", "lock", "lock"}));

        lockSignals.fire(ScreenLockEvent::unlocked);  // posted, then the observer goes away
    }
    mainActor.runPending();
    lockSignals.fire(ScreenLockEvent::locked);
    EXPECT_FALSE(lockSignals.handler) << "the observer unsubscribed";
    EXPECT_EQ(calls.size(), 3U);
    EXPECT_EQ(logs.messagesStartingWith("[ScreenLock] Screen"),
              (std::vector<std::string>{"[ScreenLock] Screen locked \u2014 pausing capture",
                                        "[ScreenLock] Screen unlocked \u2014 resuming capture",
                                        "[ScreenLock] Screen locked \u2014 pausing capture",
                                        "[ScreenLock] Screen locked \u2014 pausing capture",
                                        "[ScreenLock] Screen unlocked \u2014 resuming capture"}));
}

}  // namespace
}  // namespace orvalen::capture

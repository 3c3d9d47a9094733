// AccessAnswerWatchTests.cpp: what the person did with the desktop's screen-capture dialog, as the
// watch reads it from the permission and every surface then says it (LifecyclePartFixture.h); the
// watch's waits run on the clock the test moves.
#include <App/Captures/AccessAnswerWatch.h>

#include "LifecyclePartFixture.h"

#include <gtest/gtest.h>

namespace orvalen::app {
namespace {

using namespace std::chrono_literals;
using Access = status::RecorderFacts::Access;
using Answer = capture::ScreenCapturePermission::Answer;

class AccessAnswerWatchTest : public testing::LifecyclePartTest {
protected:
    void accessIs(Access access) {
        mirror_.update([access](status::RecorderFacts& facts) {
            facts.startUpReachedCapture = true;
            facts.access = access;
        });
    }

    testing::FakeScreenCapturePermission permission_{journal_};
    AccessAnswerWatch watch_{permission_, mirror_, components_.mainExecutor(), *clock_};
};

TEST_F(AccessAnswerWatchTest, TheDialogsAnswerIsNotedOnlyWhileAccessIsMissing) {
    const struct {
        const char* name;
        Access before;
        Answer answer;
        Access after;
    } cases[] = {
        {"no dialog (X11)", Access::missing, Answer::none, Access::missing},
        {"the dialog is up", Access::missing, Answer::asking, Access::asking},
        {"the dialog was cancelled", Access::asking, Answer::cancelled, Access::cancelled},
        {"asked again after a cancel", Access::cancelled, Answer::asking, Access::asking},
        {"granted: an old answer changes nothing", Access::granted, Answer::cancelled, Access::granted},
        {"never asked", Access::unknown, Answer::asking, Access::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accessIs(c.before);
        permission_.answerNow = c.answer;
        watch_.noteAnswer();
        EXPECT_EQ(mirror_.facts().access, c.after);
    }
}

TEST_F(AccessAnswerWatchTest, WhileTheDialogIsUpItIsLookedAtEveryTwoSecondsUntilItIsAnswered) {
    accessIs(Access::missing);
    permission_.answerNow = Answer::asking;
    watch_.watch();
    watch_.watch();  // a second watch while one runs: still one
    pumpUntil([&] { return clock_->sleeperCount() == 1; });
    EXPECT_TRUE(watch_.isWatching());
    EXPECT_TRUE(tray_.recorder->accessAsking) << "every surface says the dialog is up";

    clock_->advance(AccessAnswerWatch::kInterval);
    pumpUntil([&] { return clock_->sleepCount() == 2; });
    EXPECT_EQ(mirror_.facts().access, Access::asking);

    permission_.answerNow = Answer::cancelled;
    clock_->advance(AccessAnswerWatch::kInterval);
    pumpUntil([&] { return !watch_.isWatching(); });
    EXPECT_EQ(clock_->sleeperCount(), 0u);
    EXPECT_TRUE(tray_.recorder->accessCancelled);
    EXPECT_TRUE(viewModel_.recorder->accessCancelled);
    EXPECT_EQ(monitor_.capture.reason, "noAccess");
}

TEST_F(AccessAnswerWatchTest, WithoutADialogNothingIsWatchedAndACancelledWatchEnds) {
    accessIs(Access::missing);
    watch_.watch();
    EXPECT_FALSE(watch_.isWatching()) << "X11 has no dialog to wait for";

    permission_.answerNow = Answer::asking;
    watch_.watch();
    pumpUntil([&] { return clock_->sleeperCount() == 1; });
    watch_.cancel();
    pumpUntil([&] { return clock_->sleeperCount() == 0; });
    EXPECT_EQ(clock_->sleepCount(), 1u);
}

}  // namespace
}  // namespace orvalen::app

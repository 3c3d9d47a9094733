// CaptureRebuildSequenceTests.cpp: one rebuild of the captures at a time, the ones that arrive
// meanwhile run once afterwards, a pipeline start first and covering a display change.
#include <App/Captures/CaptureRebuildSequence.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvalen::app {
namespace {

using Rebuild = CaptureRebuildSequence::Rebuild;

TEST(CaptureRebuildSequence, RunsOneAtATimeAndWhatCameMeanwhileOnceAfterwards) {
    const struct {
        const char* name;
        Rebuild running;
        std::vector<Rebuild> meanwhile;
        std::vector<Rebuild> afterwards;  // what next() hands out, in order
    } cases[] = {
        {"nothing came", Rebuild::pipelineStart, {}, {}},
        {"a display change during a start",
         Rebuild::pipelineStart,
         {Rebuild::displayChange},
         {Rebuild::displayChange}},
        {"three display changes count once",
         Rebuild::displayChange,
         {Rebuild::displayChange, Rebuild::displayChange, Rebuild::displayChange},
         {Rebuild::displayChange}},
        {"a start during a display change",
         Rebuild::displayChange,
         {Rebuild::pipelineStart},
         {Rebuild::pipelineStart}},
        {"a start covers a display change that came with it",
         Rebuild::displayChange,
         {Rebuild::displayChange, Rebuild::pipelineStart},
         {Rebuild::pipelineStart}},
        {"two starts count once",
         Rebuild::pipelineStart,
         {Rebuild::pipelineStart, Rebuild::pipelineStart},
         {Rebuild::pipelineStart}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRebuildSequence sequence;
        EXPECT_FALSE(sequence.isRunning());
        ASSERT_TRUE(sequence.begin(c.running));
        for (const Rebuild rebuild : c.meanwhile) {
            EXPECT_FALSE(sequence.begin(rebuild)) << "remembered, not run";
        }
        std::vector<Rebuild> handedOut;
        for (std::optional<Rebuild> next = sequence.next(); next; next = sequence.next()) {
            EXPECT_TRUE(sequence.isRunning());
            handedOut.push_back(*next);
        }
        EXPECT_EQ(handedOut, c.afterwards);
        EXPECT_FALSE(sequence.isRunning());
        EXPECT_TRUE(sequence.begin(Rebuild::displayChange)) << "idle again: the next one runs at once";
    }
}

TEST(CaptureRebuildSequence, ARebuildArrivingWhileARememberedOneRunsWaitsForIt) {
    CaptureRebuildSequence sequence;
    ASSERT_TRUE(sequence.begin(Rebuild::pipelineStart));
    EXPECT_FALSE(sequence.begin(Rebuild::displayChange));
    EXPECT_EQ(sequence.next(), Rebuild::displayChange);
    // The display change runs now; a start comes in during it.
    EXPECT_FALSE(sequence.begin(Rebuild::pipelineStart));
    EXPECT_EQ(sequence.next(), Rebuild::pipelineStart);
    EXPECT_EQ(sequence.next(), std::nullopt);
    EXPECT_FALSE(sequence.isRunning());
}

}  // namespace
}  // namespace orvalen::app

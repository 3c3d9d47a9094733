// CapturePauseReasonsTests.cpp: the reasons' words, as every reader of the status file says them.
#include <OrvalenStatusFiles/CapturePauseReasons.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvalen::statusfiles {
namespace {

TEST(CapturePauseReasons, EveryReasonHasWordsOfItsOwnAndAnUnknownOneIsShownAsWritten) {
    std::set<std::string_view> keys;
    std::set<std::string_view> words;
    for (const CapturePauseReasonText& reason : kCapturePauseReasons) {
        keys.insert(reason.key);
        words.insert(reason.words);
        EXPECT_EQ(capturePauseReasonWords(reason.key), reason.words);
    }
    EXPECT_EQ(keys.size(), kCapturePauseReasons.size());
    EXPECT_EQ(words.size(), kCapturePauseReasons.size());
    // The order is the file's: the first that holds is its `reason`.
    EXPECT_EQ(kCapturePauseReasons.front().key, "user");
    EXPECT_EQ(kCapturePauseReasons.back().key, "backpressure");
    EXPECT_EQ(capturePauseReasonWords("solarFlare"), "solarFlare");
}

TEST(CapturePauseReasons, FramesThatWaitForAnalysisThatCannotRunAreCountedWithWhatEndsIt) {
    EXPECT_EQ(analysisCannotRunText(500, "the model runs again"),
              "500 frames wait for analysis, which cannot run until the model runs again");
    EXPECT_EQ(analysisCannotRunText(1, "x"), "1 frame waits for analysis, which cannot run until x");
    EXPECT_EQ(analysisCannotRunText(std::nullopt, "x"), "Frames wait for analysis, which cannot run until x");
}

}  // namespace
}  // namespace orvalen::statusfiles

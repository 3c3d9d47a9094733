// SupportBugDraftBuilderTests.cpp: the bug draft, the recent-context block as the user will send
// it, and putting the block into a message that may hold earlier blocks or stray markers.
#include <Support/SupportBugDraftBuilder.h>

#include <gtest/gtest.h>

#include <string>

namespace orvalen::support {
namespace {

const std::string kBegin(SupportBugDraftBuilder::kBeginMarker);
const std::string kEnd(SupportBugDraftBuilder::kEndMarker);
const std::string kSections =
    "What happened:\n- Describe the bug in plain language.\n\nExpected:\n- What did you expect to happen?\n\n"
    "Actual:\n- What happened instead?\n\nSteps to reproduce:\n1. \n2. \n3. ";

std::string wrapped(const std::string& block) {
    return kBegin + "\n" + block + "\n" + kEnd;
}

TEST(SupportBugDraftBuilder, DraftsTheBugReportFromTheLastError) {
    struct Case {
        const char* name;
        std::optional<std::string> lastError;
        std::string summary;
        std::string message;
    };
    const std::string hundred = std::string(40, 'x') + "é" + std::string(59, 'y');  // 100 characters
    const Case cases[] = {
        {"no error", std::nullopt, "Bug report", kSections},
        {"only white space and line breaks", " \n\t\r\n ", "Bug report", kSections},
        {"lines joined with single spaces", "  Bridge failed\n\n   to start \r\n\u2028model missing  ",
         "Bug report: Bridge failed to start model missing",
         "Recent error:\n- Bridge failed to start model missing\n\n" + kSections},
        {"the summary quotes 60 characters, the message all", hundred,
         "Bug report: " + std::string(40, 'x') + "é" + std::string(19, 'y'),
         "Recent error:\n- " + hundred + "\n\n" + kSections},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto draft = SupportBugDraftBuilder::initialBugDraft(c.lastError);
        EXPECT_EQ(draft.summary, c.summary);
        EXPECT_EQ(draft.message, c.message);
    }
}

SupportContextSnapshot emptySnapshot(std::int64_t windowSeconds = 7200) {
    SupportContextSnapshot snapshot;
    snapshot.generatedAt = "2026-12-17T10:00:00+01:00";
    snapshot.windowSeconds = windowSeconds;
    return snapshot;
}

TEST(SupportBugDraftBuilder, RendersTheLeastSnapshotInFourLines) {
    EXPECT_EQ(SupportBugDraftBuilder::renderRecentContext(emptySnapshot(), "/home/ana"),
              "Generated at: 2026-12-17T10:00:00+01:00\nContext window: last 120 minutes\n"
              "Recorder likely active: No\nRecent observations: none returned by the local CLI.");
}

TEST(SupportBugDraftBuilder, RendersEachPartOfTheSnapshot) {
    struct Case {
        const char* name;
        std::function<void(SupportContextSnapshot&)> edit;
        std::string expectedLines;  // every line after the generated-at line
    };
    const SupportContextOperational operational{315,          275, 40, 87.26,         "2026-12-17T09:59:00Z",
                                                std::nullopt, 12,  0,  "BRIDGE_DEAD", "The bridge is down"};
    const std::string operationalLines =
        "Operational metrics:\n  Total frames: 315\n  Total observations: 275\n  Pending analysis: 40\n"
        "  Coverage: 87.3%\n  Frames (5min): 12\n  Observations (5min): 0\n";
    const std::string tail = "Recent observations: none returned by the local CLI.";
    const Case cases[] = {
        {"90 seconds are one minute", [](auto& s) { s.windowSeconds = 90; },
         "Context window: last 1 minutes\nRecorder likely active: No\n" + tail},
        {"59 seconds are none", [](auto& s) { s.windowSeconds = 59; },
         "Context window: last 0 minutes\nRecorder likely active: No\n" + tail},
        {"operational figures with their diagnosis",
         [&](auto& s) {
             s.status.recorderLikelyActive = true;
             s.status.operational = operational;
         },
         "Context window: last 120 minutes\nRecorder likely active: Yes\n" + operationalLines +
             "  Diagnosis: BRIDGE_DEAD — The bridge is down\n" + tail},
        {"no diagnosis line without its message, coverage 0.0",
         [&](auto& s) {
             s.status.operational = operational;
             s.status.operational->diagnosisMessage.reset();
             s.status.operational->coveragePercent = 0;
         },
         "Context window: last 120 minutes\nRecorder likely active: No\nOperational metrics:\n  Total "
         "frames: 315\n"
         "  Total observations: 275\n  Pending analysis: 40\n  Coverage: 0.0%\n  Frames (5min): 12\n"
         "  Observations (5min): 0\n" +
             tail},
        {"bridge health: a blank reason left out, the report path from ~, a secret redacted",
         [](auto& s) {
             s.status.bridgeHealth = SupportContextBridgeHealth{"degraded", "  ", "2026-12-17T09:00:00Z",
                                                                "/home/ana/.orvalen/last-bridge-error.json"};
         },
         "Context window: last 120 minutes\nRecorder likely active: No\nBridge health:\n  Status: degraded\n"
         "  Report timestamp: 2026-12-17T09:00:00Z\n  Report path: ~/.orvalen/last-bridge-error.json\n" +
             tail},
        {"a reason keeps its spaces, and an address in it is redacted",
         [](auto& s) {
             s.status.bridgeHealth =
                 SupportContextBridgeHealth{"degraded", " mail ana@example.com failed ", std::nullopt, ""};
         },
         "Context window: last 120 minutes\nRecorder likely active: No\nBridge health:\n  Status: degraded\n"
         "  Last error:  mail [EMAIL] failed \n" +
             tail},
        {"observations with and without applications",
         [](auto& s) {
             s.observations = {{"2026-12-17T09:55:00Z", "Editing the parser", {"Code", "Terminal"}},
                               {"2026-12-17T09:50:00Z", "Writing to bob@example.org", {}},
                               {"2026-12-17T09:40:00Z", "Reading", {""}}};
         },
         "Context window: last 120 minutes\nRecorder likely active: No\nRecent observations:\n"
         "- 2026-12-17T09:55:00Z: Editing the parser [apps: Code, Terminal]\n"
         "- 2026-12-17T09:50:00Z: Writing to [EMAIL]\n- 2026-12-17T09:40:00Z: Reading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupportContextSnapshot snapshot = emptySnapshot();
        c.edit(snapshot);
        EXPECT_EQ(SupportBugDraftBuilder::renderRecentContext(snapshot, "/home/ana"),
                  "Generated at: 2026-12-17T10:00:00+01:00\n" + c.expectedLines);
    }
}

TEST(SupportBugDraftBuilder, PutsTheBlockAtTheEndInPlaceOfEarlierOnes) {
    struct Case {
        const char* name;
        std::string block;
        std::string message;
        std::string expected;
    };
    const std::string old = wrapped("old context");
    const Case cases[] = {
        {"an empty message", "new", "", wrapped("new")},
        {"a message of white space", "new", " \n\t\u2029 ", wrapped("new")},
        {"the block is trimmed", "\n  new\nlines \n", "Hello", "Hello\n\n" + wrapped("new\nlines")},
        {"trailing blank lines trimmed", "new", "Hello\n\n\n", "Hello\n\n" + wrapped("new")},
        {"a block at the end is replaced", "new", "Hello\n\n" + old, "Hello\n\n" + wrapped("new")},
        {"text around a block stays apart", "new", "Before\n\n" + old + "\n\n  After",
         "Before\n\nAfter\n\n" + wrapped("new")},
        {"a block glued to the text", "new", "Before" + old + "After",
         "Before\n\nAfter\n\n" + wrapped("new")},
        {"two earlier blocks", "new", old + "\nMiddle\n" + old + "\nEnd",
         "Middle\n\nEnd\n\n" + wrapped("new")},
        {"only a begin marker stays", "new", "Hi " + kBegin + " there",
         "Hi " + kBegin + " there\n\n" + wrapped("new")},
        {"only an end marker stays", "new", kEnd + " there", kEnd + " there\n\n" + wrapped("new")},
        {"an end marker before its begin marker stays", "new", kEnd + "\nmid\n" + kBegin,
         kEnd + "\nmid\n" + kBegin + "\n\n" + wrapped("new")},
        {"a stray begin marker before a block keeps the user's text", "new",
         "Notes " + kBegin + " my own words\n\n" + old,
         "Notes " + kBegin + " my own words\n\n" + wrapped("new")},
        {"an empty block only removes", " \n ", "Hello\n\n" + old + "\n", "Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SupportBugDraftBuilder::insertingOrReplacingRecentContext(c.block, c.message), c.expected);
    }
}

TEST(SupportBugDraftBuilder, AddingTwiceLeavesOneBlockTheNewerOne) {
    const std::string once = SupportBugDraftBuilder::insertingOrReplacingRecentContext("first", "My report");
    const std::string twice = SupportBugDraftBuilder::insertingOrReplacingRecentContext("second", once);
    EXPECT_EQ(twice, "My report\n\n" + wrapped("second"));
}

}  // namespace
}  // namespace orvalen::support

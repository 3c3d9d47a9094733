// SupportContextClientTests.cpp: fetching recent context through a tool at
// ~/.orvalen/bin/orvalen-query: fake tools written as shell scripts for each way a run can end,
// and the real query tool over a real database for the reply as it really is.
#include <Support/SupportContextClient.h>

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/CoroutineThread.h>
#include <RecorderTestSupport/ManualTaskClock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace orvalen::support {
namespace {

using namespace std::chrono_literals;
using testing::CoroutineThread;
using testing::errorWithin;
using testing::eventually;
using testing::ManualTaskClock;
using testing::RecorderDatabase;
using testing::resultWithin;
using testing::TemporaryHome;

const char* const kReply = R"json({"data": {"context_window_seconds": 7200, "recent_observations": [
  {"applications": ["Code"], "timestamp": "2026-12-17T09:55:00Z", "vlm_description": "Editing the parser"}],
  "status": {"recorder_likely_active": false}}, "meta": {"current_datetime": "2026-12-17T10:00:00Z"}})json";

// A home with a fake query tool, and fetches through it on a coroutine thread of the test's own.
class ToolHarness {
public:
    ~ToolHarness() { thread_.stop(); }

    // Installs `script` as the tool (a shell script, executable unless told otherwise).
    void installTool(const std::string& script,
                     std::filesystem::perms permissions = std::filesystem::perms::owner_all) {
        const auto tool = home.writeFile(".orvalen/bin/orvalen-query", "#!/bin/sh\n" + script + "\n");
        std::filesystem::permissions(tool, permissions);
    }
    std::future<SupportContextSnapshot> fetch() {
        return thread_.start(fetchWith(SupportContextClient(home.path(), {posixProcessSpawner(), clock})));
    }

    TemporaryHome home;
    ManualTaskClock clock;

private:
    static asio::awaitable<SupportContextSnapshot> fetchWith(SupportContextClient client) {
        co_return co_await client.fetchSupportContext();
    }
    CoroutineThread thread_;
};

TEST(SupportContextClient, RunsTheInstalledToolWithSupportContextJsonAndReadsItsReply) {
    ToolHarness harness;
    const auto arguments = harness.home.path() / "arguments";
    harness.installTool("printf '%s\\n' \"$@\" > " + arguments.string() + "\ncat <<'EOF'\n" + kReply +
                        "\nEOF");
    auto fetch = harness.fetch();
    const auto snapshot = resultWithin(fetch);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(TemporaryHome::readFile(arguments), "support-context\n--json\n");
    EXPECT_EQ(snapshot->generatedAt, "2026-12-17T10:00:00Z");
    EXPECT_EQ(
        snapshot->observations,
        (std::vector<SupportContextObservation>{{"2026-12-17T09:55:00Z", "Editing the parser", {"Code"}}}));
}

TEST(SupportContextClient, WithoutTheToolSaysItIsNotInstalledAndStartsNothing) {
    ToolHarness harness;
    auto fetch = harness.fetch();
    const auto error = errorWithin<SupportContextClientError>(fetch);
    ASSERT_TRUE(error.has_value());
    const auto path = (harness.home.path() / ".orvalen/bin/orvalen-query").string();
    EXPECT_EQ(*error, SupportContextClientError::binaryNotFound(path));
    EXPECT_STREQ(error->what(),
                 "The local orvalen-query CLI is not installed. Repair the CLI installation and try again.");
    EXPECT_EQ(harness.clock.sleepCount(), 0U) << "a run was started";
}

TEST(SupportContextClient, TellsEachWayTheToolCanFail) {
    struct Case {
        const char* name;
        std::string script;
        SupportContextClientError expected;
        const char* description;
    };
    const Case cases[] = {
        {"its own error reply on standard output", "echo '  {\"ok\": false}  '; exit 1",
         SupportContextClientError::commandFailed("{\"ok\": false}"),
         "The support-context command failed: {\"ok\": false}"},
        {"text on both streams: standard error wins", "echo out; echo ' err ' >&2; exit 2",
         SupportContextClientError::commandFailed("err"), "The support-context command failed: err"},
        {"only white space", "printf ' \\n\\t'; printf '\\n' >&2; exit 3",
         SupportContextClientError::commandFailed("Unknown CLI failure"),
         "The support-context command failed: Unknown CLI failure"},
        {"an empty reply", "exit 0", SupportContextClientError::invalidJSON("not JSON"),
         "The support-context command returned invalid JSON."},
        {"a reply of another shape", "echo '{\"data\": {}}'",
         SupportContextClientError::invalidJSON("meta: missing"),
         "The support-context command returned invalid JSON."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolHarness harness;
        harness.installTool(c.script);
        auto fetch = harness.fetch();
        const auto error = errorWithin<SupportContextClientError>(fetch);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), c.expected.kind());
        EXPECT_STREQ(error->what(), c.description);
        if (c.expected.kind() == SupportContextClientError::Kind::invalidJSON) {
            EXPECT_TRUE(error->detail().starts_with(c.expected.detail())) << error->detail();
        } else {
            EXPECT_EQ(error->detail(), c.expected.detail());
        }
    }
}

TEST(SupportContextClient, AToolThatCannotRunFailsToStart) {
    ToolHarness harness;
    harness.installTool("echo never",
                        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto fetch = harness.fetch();
    const auto error = errorWithin<SupportContextClientError>(fetch);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), SupportContextClientError::Kind::processLaunchFailed);
    EXPECT_EQ(error->description(), "Failed to start the support-context command: " + error->detail());
    EXPECT_NE(error->detail().find("Permission denied"), std::string::npos) << error->detail();
}

TEST(SupportContextClient, AToolThatOutlastsThirtySecondsIsEndedAndReportedAsFailed) {
    ToolHarness harness;
    harness.installTool("exec sleep 60");
    auto fetch = harness.fetch();
    ASSERT_TRUE(eventually([&] { return harness.clock.sleepCount() >= 2; }));
    ASSERT_TRUE(harness.clock.waitForSleeper(30s));
    harness.clock.advance(30s);  // SIGTERM ends it
    const auto error = errorWithin<SupportContextClientError>(fetch);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, SupportContextClientError::commandFailed("Unknown CLI failure"));
}

// The real tool, installed as the recorder installs it, over a database the recorder could have
// written: what the tool writes is what the client reads.
TEST(SupportContextClient, ReadsTheRealQueryToolsReply) {
    ToolHarness harness;
    const auto tool = executablePath().parent_path() / "orvalen-query";
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
    std::filesystem::create_directories(harness.home.orvalenFolder() / "bin");
    std::filesystem::copy_file(tool, harness.home.orvalenFolder() / "bin/orvalen-query");

    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    {
        const RecorderDatabase database(harness.home.orvalenFolder() / "orvalen.db");
        database.insertFrame("f1", now - 600);
        database.insertObservation("o1", "f1", now - 600, "Editing the parser", R"(["Code","Terminal"])");
        database.insertFrame("f2", now - 300);
        database.insertObservation("o2", "f2", now - 300, "Reading the docs", "[]");
        database.insertFrame("f3", now - 60, 0);
    }
    auto fetch = harness.fetch();
    const auto snapshot = resultWithin(fetch);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->windowSeconds, 7200);
    ASSERT_EQ(snapshot->observations.size(), 2U);
    EXPECT_EQ(snapshot->observations[0].vlmDescription, "Reading the docs");  // newest first
    EXPECT_EQ(snapshot->observations[1].applications, (std::vector<std::string>{"Code", "Terminal"}));
    EXPECT_TRUE(snapshot->observations[0].timestamp.ends_with("Z"));
    EXPECT_TRUE(snapshot->status.recorderLikelyActive);
    ASSERT_TRUE(snapshot->status.operational.has_value());
    EXPECT_EQ(snapshot->status.operational->totalFrames, 3);
    EXPECT_EQ(snapshot->status.operational->totalObservations, 2);
    EXPECT_EQ(snapshot->status.operational->pendingFrames, 1);
    EXPECT_FALSE(snapshot->status.bridgeHealth.has_value());
}

}  // namespace
}  // namespace orvalen::support

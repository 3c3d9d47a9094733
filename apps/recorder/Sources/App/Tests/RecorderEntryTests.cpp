// RecorderEntryTests.cpp: the recorder program as a real child process: it reports its build, says
// why it cannot capture without an X display, and ends cleanly on SIGTERM and SIGINT.
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <csignal>

namespace orvalen {
namespace {

using testing::ChildProcess;
using testing::TemporaryHome;
using testing::XvfbServer;

std::string recorderPath() {
    return (executablePath().parent_path() / "orvalen").string();
}

TEST(RecorderEntry, WithoutADisplayItExplainsAndFails) {
    TemporaryHome home;
    ChildProcess recorder({recorderPath()}, {{"DISPLAY", std::nullopt}, {"HOME", home.path().string()}});
    const auto exit = recorder.waitFor(std::chrono::seconds(30));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 1);
    EXPECT_NE(
        exit->standardOutput.find("] [orvalen-recorder] Build: version=0.6.6-beta bundle=0.6.6-beta commit="),
        std::string::npos)
        << exit->standardOutput;
    EXPECT_NE(exit->standardOutput.find("[orvalen-recorder] Cannot capture the screen: no X display"),
              std::string::npos)
        << exit->standardOutput;
    // The log file has the same lines, in the temporary home.
    const auto logged = TemporaryHome::readFile(home.orvalenFolder() / "logs" / "recorder.log");
    EXPECT_NE(logged.find("[orvalen-recorder] Cannot capture the screen"), std::string::npos) << logged;
}

TEST(RecorderEntrySlow, WithADisplayItRunsUntilSignalled) {
    XvfbServer xvfb;
    for (const auto& [signalNumber, line] :
         {std::pair{SIGTERM, "[orvalen-recorder] SIGTERM — shutting down"},
          std::pair{SIGINT, "[orvalen-recorder] SIGINT — shutting down"}}) {
        TemporaryHome home;
        home.writeFile(".orvalen/.env", "ORVALEN_PHASH_THRESHOLD=6\n");
        ChildProcess recorder({recorderPath()}, {{"DISPLAY", xvfb.display()},
                                                 {"HOME", home.path().string()},
                                                 {"ORVALEN_PHASH_THRESHOLD", std::nullopt}});
        ASSERT_TRUE(recorder.waitForOutput("Build: version=", std::chrono::seconds(30)));
        EXPECT_NE(recorder.standardOutputSoFar().find("[ConfigLoader] Loaded 1 variables from .env: "
                                                      "ORVALEN_PHASH_THRESHOLD"),
                  std::string::npos);
        recorder.signal(signalNumber);
        const auto exit = recorder.waitFor(std::chrono::seconds(30));
        ASSERT_TRUE(exit);
        EXPECT_TRUE(exit->exited);
        EXPECT_EQ(exit->code, 0);
        EXPECT_NE(exit->standardOutput.find(line), std::string::npos) << exit->standardOutput;
    }
}

}  // namespace
}  // namespace orvalen

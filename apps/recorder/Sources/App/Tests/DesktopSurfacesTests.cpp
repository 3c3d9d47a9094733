// Tests of the surfaces the recorder shows on the desktop: the pipeline monitor that the program
// makes writes its status file under HOME before any component exists, and the real query tool's
// `top`, run on a pseudo-terminal with HOME at the same folder, shows that file's figures.
#include <App/Surfaces/DesktopSurfaces.h>

#include <App/Tests/DelegateFakes.h>

#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/PseudoTerminalProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>

#include <gtest/gtest.h>

#include <csignal>

namespace orvalen::app {
namespace {

using namespace std::chrono_literals;
using statusfiles::PipelineSnapshot;

TEST(DesktopSurfacesTest, TheQueryToolsTopShowsWhatTheMonitorWroteBeforeThePipelineExists) {
    orvalen::testing::TemporaryHome home;
    asio::io_context context;
    // The real query tool compares the file's time with the real clock.
    orvalen::testing::ManualTaskClock clock(std::chrono::system_clock::now());
    orvalen::testing::ManualMainActor mainActor;
    testing::FakeApplication application;
    testing::Journal journal;
    testing::FakeScreenCapturePermission permission(journal);
    RecorderSurfaces surfaces =
        makeDesktopSurfaces({application, mainActor, permission, executablePath(), {}});
    auto monitor = surfaces.pipelineMonitor({context.get_executor(), clock, mainActor, application});

    monitor->start(2s);
    for (bool ran = true; ran;) {
        context.restart();
        ran = context.poll() > 0;
        ran = mainActor.runPending() > 0 || ran;
    }
    const auto written = PipelineSnapshot::read(home.orvalenFolder() / PipelineSnapshot::kFileName);
    ASSERT_TRUE(written) << "the file is at ~/.orvalen/pipeline-status.json under HOME";
    EXPECT_GT(written->cpu.recorderRSS_GB, 0.0) << "the recorder's own memory is read from /proc";

    const std::string tool = (executablePath().parent_path() / "orvalen-query").string();
    orvalen::testing::PseudoTerminalProcess top({tool, "top"},
                                                {{"HOME", home.path().string()}, {"TZ", "UTC"}});
    ASSERT_TRUE(top.waitForOutput("  Press Ctrl+C to exit\r\n", 10s)) << top.output();
    const std::string screen = orvalen::testing::withoutCarriageReturns(top.output());
    for (const char* line : {"  Capture:   running\n", "  Analysis:  idle\n", "  Bridge:    unknown",
                             "  Energy:    unknown\n"}) {
        EXPECT_NE(screen.find(line), std::string::npos) << line << " in\n" << screen;
    }
    top.signal(SIGINT);
    ASSERT_TRUE(top.waitForExit(10s));
}

}  // namespace
}  // namespace orvalen::app

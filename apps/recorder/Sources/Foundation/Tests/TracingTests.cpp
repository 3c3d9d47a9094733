// TracingTests.cpp: debug lines and timed sections reach the sink only when tracing is on.
#include <Foundation/Tracing.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <RecorderTestSupport/RecordingTraceSink.h>

#include <gtest/gtest.h>

namespace orvalen {
namespace {

using orvalen::testing::MapEnvironment;
using orvalen::testing::RecordingTraceSink;

TEST(Tracing, RecordsNothingWhenOff) {
    RecordingTraceSink sink;
    Tracer tracer(false, sink);
    bool built = false;
    tracer.debug("InferenceQueue", "demand loop idle");
    tracer.debugLazy("InferenceQueue", [&] {
        built = true;
        return std::string("expensive");
    });
    { auto section = tracer.section("Queue Job"); }
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_FALSE(built);
}

TEST(Tracing, RecordsCategoriesAndSectionsWhenOn) {
    RecordingTraceSink sink;
    Tracer tracer(true, sink);
    tracer.debug("FrameAnalyzer", "claimed 5");
    {
        auto section = tracer.section("VLM Inference");
        auto moved = std::move(section);  // a moved-from section ends nothing
        moved.end();
        moved.end();  // a second end is a no-op
    }
    { auto section = tracer.section("Queue Job", "priority=1"); }
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[trace] FrameAnalyzer: claimed 5");
    EXPECT_EQ(lines[1], "[trace] VLM Inference began");
    EXPECT_TRUE(lines[2].starts_with("[trace] VLM Inference ended after ")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(" ms")) << lines[2];
    EXPECT_EQ(lines[3], "[trace] Queue Job began: priority=1");
    EXPECT_TRUE(lines[4].starts_with("[trace] Queue Job ended after ")) << lines[4];
}

TEST(Tracing, EnvironmentSwitch) {
    const auto traceSetTo = [](std::optional<std::string> value) {
        return MapEnvironment({{"ORVALEN_TRACE", std::move(value)}});
    };
    EXPECT_FALSE(Tracer::fromEnvironment(traceSetTo(std::nullopt)).enabled());
    EXPECT_FALSE(Tracer::fromEnvironment(traceSetTo("0")).enabled());
    EXPECT_FALSE(Tracer::fromEnvironment(traceSetTo("false")).enabled());
    EXPECT_TRUE(Tracer::fromEnvironment(traceSetTo("1")).enabled());
    EXPECT_FALSE(Tracer::disabled().enabled());
}

}  // namespace
}  // namespace orvalen

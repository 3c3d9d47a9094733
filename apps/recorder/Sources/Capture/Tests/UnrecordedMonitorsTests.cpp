// UnrecordedMonitorsTests.cpp: which of the desktop's monitors a screen cast leaves out, named by
// connector where the cast's displays are the desktop's connectors, by place and size where they are
// the portal's own ids, and only counted where neither tells them apart.
#include <Capture/UnrecordedMonitors.h>

#include <gtest/gtest.h>

namespace orvalen::capture {
namespace {

using Names = std::vector<std::string>;

TEST(UnrecordedMonitors, EachMonitorLeftOutIsNamedWhereTheDisplaysTellWhichAreRecorded) {
    const DisplayInfo left{0, "DP-1", 0, 0, 1920, 1080};
    const DisplayInfo right{0, "HDMI-A-1", 1920, 0, 2560, 1440};
    const DisplayInfo third{0, "DP-2", 4480, 0, 1920, 1080};
    const struct {
        const char* name;
        std::vector<DisplayInfo> desktop;
        std::vector<DisplayInfo> recorded;
        Names expected;
    } cases[] = {
        {"every monitor recorded",
         {left, right},
         {{5, "DP-1", 0, 0, 1920, 1080}, {6, "HDMI-A-1", 1920, 0, 2560, 1440}},
         {}},
        {"the second one left out (wlroots: the cast's key is the connector)",
         {left, right},
         {{5, "DP-1", 0, 0, 1920, 1080}},
         {"HDMI-A-1"}},
        {"the other one chosen: the first is left out now",
         {left, right},
         {{6, "HDMI-A-1", 1920, 0, 2560, 1440}},
         {"DP-1"}},
        {"two of three left out, in the desktop's order",
         {left, right, third},
         {{6, "HDMI-A-1", 1920, 0, 2560, 1440}},
         {"DP-1", "DP-2"}},
        {"the portal's own id: the place and size tell",
         {left, right},
         {{9, "portal:17", 1920, 0, 2560, 1440}},
         {"DP-1"}},
        {"neither name nor place: only how many",
         {left, right},
         {{9, "portal:0,0:1280x720", 0, 0, 1280, 720}},
         {""}},
        {"a monitor the desktop cannot name",
         {left, {0, "", 1920, 0, 2560, 1440}},
         {{5, "DP-1", 0, 0, 1920, 1080}},
         {""}},
        {"more recorded than the desktop lists",
         {left},
         {{5, "DP-1", 0, 0, 1920, 1080}, {6, "x", 0, 0, 1, 1}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unrecordedMonitors(c.desktop, c.recorded), c.expected);
    }
}

}  // namespace
}  // namespace orvalen::capture

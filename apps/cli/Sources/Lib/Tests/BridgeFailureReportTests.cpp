// BridgeFailureReportTests.cpp: the reader of last-bridge-error.json. Only a JSON object with all
// six members as texts is a report; anything else means a healthy bridge.
#include <Lib/BridgeFailureReport.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

namespace orvalen::query {
namespace {

const char* const kWritten = R"({
  "bridgePath" : "\/opt\/orvalen\/mlx_bridge.py",
  "modelId" : "mlx-community\/Qwen",
  "pythonPath" : "\/home\/ana\/.orvalen\/python\/bin\/python3",
  "reason" : "Socket connect failed: \"refused\" — ünïcode",
  "socketPath" : "\/tmp\/orvalen.sock",
  "timestamp" : "2026-03-01T09:30:00Z"
})";

TEST(BridgeFailureReport, DecodesTheRecordersPrettyPrintedFile) {
    const auto report = BridgeFailureReport::decode(kWritten);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->timestamp, "2026-03-01T09:30:00Z");
    EXPECT_EQ(report->pythonPath, "/home/ana/.orvalen/python/bin/python3");
    EXPECT_EQ(report->bridgePath, "/opt/orvalen/mlx_bridge.py");
    EXPECT_EQ(report->modelId, "mlx-community/Qwen");
    EXPECT_EQ(report->socketPath, "/tmp/orvalen.sock");
    EXPECT_EQ(report->reason, "Socket connect failed: \"refused\" — ünïcode");
}

TEST(BridgeFailureReport, AnythingButSixTextMembersIsNoReport) {
    const char* const valid =
        R"("timestamp":"t","pythonPath":"p","bridgePath":"b","modelId":"m","socketPath":"s")";
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    const Case cases[] = {
        {"all six", std::string("{") + valid + R"(,"reason":"r"})", true},
        {"extra members are ignored", std::string("{") + valid + R"(,"reason":"r","extra":1})", true},
        {"reason missing", std::string("{") + valid + "}", false},
        {"reason null", std::string("{") + valid + R"(,"reason":null})", false},
        {"reason a number", std::string("{") + valid + R"(,"reason":5})", false},
        {"key in another case", std::string("{") + valid + R"(,"Reason":"r"})", false},
        {"an array", "[]", false},
        {"a string", R"("reason")", false},
        {"empty", "", false},
        {"cut short", std::string("{") + valid, false},
        {"invalid UTF-8 in a text", std::string("{") + valid + ",\"reason\":\"\xff\"}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BridgeFailureReport::decode(c.text).has_value(), c.decodes);
    }
}

TEST(BridgeFailureReport, ReadsFromItsPathUnderTheHomeFolder) {
    testing::TemporaryHome home;
    const auto path = BridgeFailureReport::reportPath();
    EXPECT_EQ(path, home.path() / ".orvalen" / "last-bridge-error.json");
    EXPECT_FALSE(BridgeFailureReport::read(path).has_value());

    home.writeFile(".orvalen/last-bridge-error.json", kWritten);
    ASSERT_TRUE(BridgeFailureReport::read(path).has_value());
    EXPECT_EQ(BridgeFailureReport::read(path)->modelId, "mlx-community/Qwen");

    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_FALSE(BridgeFailureReport::read(path).has_value());
}

}  // namespace
}  // namespace orvalen::query

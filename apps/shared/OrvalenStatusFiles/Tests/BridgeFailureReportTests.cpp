// BridgeFailureReportTests.cpp: the form of last-bridge-error.json as the recorder writes it and both
// programs read it. Only a JSON object with all six members as texts is a report.
#include <OrvalenStatusFiles/BridgeFailureReport.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace orvalen::statusfiles {
namespace {

// As another JSON writer lays it out: " : " separators and "/" escaped.
const char* const kEscapedFile = R"({
  "bridgePath" : "\/opt\/orvalen\/mlx_bridge.py",
  "modelId" : "mlx-community\/Qwen",
  "pythonPath" : "\/home\/ana\/.orvalen\/python\/bin\/python3",
  "reason" : "Socket connect failed: \"refused\" — ünïcode",
  "socketPath" : "\/tmp\/orvalen.sock",
  "timestamp" : "2026-03-01T09:30:00Z"
})";

const BridgeFailureReport kReport{
    "2026-03-01T09:30:00Z",       "/home/ana/.orvalen/python/bin/python3",
    "/opt/orvalen/mlx_bridge.py", "mlx-community/Qwen",
    "/tmp/orvalen.sock",          "Socket connect failed: \"refused\" — ünïcode"};

TEST(BridgeFailureReport, EncodesSortedPrettyJsonWithoutATrailingNewline) {
    EXPECT_EQ(kReport.encode(),
              "{\n"
              "  \"bridgePath\": \"/opt/orvalen/mlx_bridge.py\",\n"
              "  \"modelId\": \"mlx-community/Qwen\",\n"
              "  \"pythonPath\": \"/home/ana/.orvalen/python/bin/python3\",\n"
              "  \"reason\": \"Socket connect failed: \\\"refused\\\" — ünïcode\",\n"
              "  \"socketPath\": \"/tmp/orvalen.sock\",\n"
              "  \"timestamp\": \"2026-03-01T09:30:00Z\"\n"
              "}");
    EXPECT_EQ(BridgeFailureReport::decode(kReport.encode()), kReport);
    EXPECT_EQ(BridgeFailureReport::decode(kEscapedFile), kReport);
}

TEST(BridgeFailureReport, TextThatIsNotUtf8CannotBeEncoded) {
    BridgeFailureReport report = kReport;
    report.modelId = "model \xff";
    EXPECT_THROW(report.encode(), BridgeFailureReportError);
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
        {"an array", R"(["not", "an", "object"])", false},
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

    home.writeFile(".orvalen/last-bridge-error.json", kEscapedFile);
    EXPECT_EQ(BridgeFailureReport::read(path), kReport);
    // One longer than any the recorder writes is not taken into the reader's memory.
    home.writeFile(".orvalen/last-bridge-error.json",
                   std::string(kEscapedFile) + std::string(BridgeFailureReport::kLongestFile, '\n'));
    EXPECT_FALSE(BridgeFailureReport::read(path).has_value());

    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_FALSE(BridgeFailureReport::read(path).has_value());
}

}  // namespace
}  // namespace orvalen::statusfiles

// BridgeFailureReportTests.cpp: the report file's form, atomic replacement and strict reading.
#include <Bridge/BridgeFailureReport.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace orvalen::bridge {
namespace {

BridgeFailureReport sample(std::string reason) {
    return {"2026-03-01T09:30:00Z", "/home/u/.orvalen/venv/bin/python3", "/opt/orvalen/mlx_bridge.py",
            "/models/vlm",          "/tmp/orvalen-recorder-vlm.sock",    std::move(reason)};
}

TEST(BridgeFailureReport, WritesSortedPrettyJsonAndReadsItBack) {
    testing::TemporaryHome home;
    const auto report = sample("Model mismatch: expected CDN model, but bridge loaded \"other\" — ünïcode");
    report.write();
    const auto path = home.orvalenFolder() / "last-bridge-error.json";
    EXPECT_EQ(BridgeFailureReport::reportPath(), path);
    const auto text = testing::TemporaryHome::readFile(path);
    const auto keyAt = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
    EXPECT_LT(keyAt("bridgePath"), keyAt("modelId"));
    EXPECT_LT(keyAt("modelId"), keyAt("pythonPath"));
    EXPECT_LT(keyAt("pythonPath"), keyAt("reason"));
    EXPECT_LT(keyAt("reason"), keyAt("socketPath"));
    EXPECT_LT(keyAt("socketPath"), keyAt("timestamp"));
    EXPECT_TRUE(text.starts_with("{\n  \"bridgePath\""));
    EXPECT_TRUE(text.ends_with("}"));
    EXPECT_EQ(BridgeFailureReport::read(), report);
}

TEST(BridgeFailureReport, SecondFailureReplacesTheFirstAndClearRemovesIt) {
    testing::TemporaryHome home;
    sample("Bridge process exited before ready signal").write();
    sample("Socket connect failed: Unix socket error: connect() failed after 5 attempts").write();
    EXPECT_EQ(BridgeFailureReport::read()->reason,
              "Socket connect failed: Unix socket error: connect() failed after 5 attempts");
    // Only the report is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.orvalenFolder()),
                            std::filesystem::directory_iterator()),
              1);
    BridgeFailureReport::clear();
    EXPECT_FALSE(std::filesystem::exists(BridgeFailureReport::reportPath()));
    BridgeFailureReport::clear();  // a missing report is not an error
    EXPECT_EQ(BridgeFailureReport::read(), std::nullopt);
}

TEST(BridgeFailureReport, DecodingIsStrict) {
    const auto valid = sample("r").encode();
    EXPECT_TRUE(BridgeFailureReport::decode(valid));
    const char* invalid[] = {
        R"({"timestamp":"t","pythonPath":"p","bridgePath":"b","modelId":"m","socketPath":"s"})",
        R"({"timestamp":"t","pythonPath":"p","bridgePath":"b","modelId":"m","socketPath":"s","reason":5})",
        R"(["not", "an", "object"])",
        R"({"timestamp":"t")",
        "",
    };
    for (const char* text : invalid) {
        EXPECT_EQ(BridgeFailureReport::decode(text), std::nullopt) << text;
    }
    EXPECT_TRUE(BridgeFailureReport::decode(
        R"({"timestamp":"t","pythonPath":"p","bridgePath":"\/b","modelId":"m","socketPath":"s","reason":"r","extra":1})"));
}

TEST(BridgeFailureReport, WriteErrorsAreThrownAndKeepTheEarlierReport) {
    testing::TemporaryHome home;
    sample("first").write();
    std::filesystem::permissions(home.orvalenFolder(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_THROW(sample("second").write(), BridgeFailureReportError);
        EXPECT_EQ(BridgeFailureReport::read()->reason, "first");
    }
    std::filesystem::permissions(home.orvalenFolder(), std::filesystem::perms::owner_all);

    home.writeFile(".orvalen-file", "x");
    testing::ScopedEnvironmentVariable homeIsAFile("HOME", (home.path() / ".orvalen-file").string());
    EXPECT_THROW(sample("third").write(), BridgeFailureReportError);
    EXPECT_THROW(sample("not UTF-8 \xff").write(), BridgeFailureReportError);
}

}  // namespace
}  // namespace orvalen::bridge

// BridgeFailureReportFileTests.cpp: writing and clearing the report file: atomic replacement, its
// place under the home folder, and errors that keep the earlier report.
#include <Bridge/BridgeFailureReportFile.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace orvalen::bridge {
namespace {

using statusfiles::BridgeFailureReport;
using statusfiles::BridgeFailureReportError;

BridgeFailureReport sample(std::string reason) {
    return {"2026-03-01T09:30:00Z", "/home/u/.orvalen/venv/bin/python3", "/opt/orvalen/mlx_bridge.py",
            "/models/vlm",          "/tmp/orvalen-recorder-vlm.sock",    std::move(reason)};
}

std::optional<BridgeFailureReport> readReport() {
    return BridgeFailureReport::read(BridgeFailureReport::reportPath());
}

TEST(BridgeFailureReportFile, WritesTheEncodedReportUnderTheHomeFolder) {
    testing::TemporaryHome home;
    const auto report = sample("Model mismatch: expected CDN model, but bridge loaded \"other\" — ünïcode");
    writeBridgeFailureReport(report);
    const auto path = home.orvalenFolder() / "last-bridge-error.json";
    EXPECT_EQ(testing::TemporaryHome::readFile(path), report.encode());
    EXPECT_EQ(readReport(), report);
}

TEST(BridgeFailureReportFile, SecondFailureReplacesTheFirstAndClearRemovesIt) {
    testing::TemporaryHome home;
    writeBridgeFailureReport(sample("Bridge process exited before ready signal"));
    writeBridgeFailureReport(
        sample("Socket connect failed: Unix socket error: connect() failed after 5 attempts"));
    EXPECT_EQ(readReport()->reason,
              "Socket connect failed: Unix socket error: connect() failed after 5 attempts");
    // Only the report is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.orvalenFolder()),
                            std::filesystem::directory_iterator()),
              1);
    clearBridgeFailureReport();
    EXPECT_FALSE(std::filesystem::exists(BridgeFailureReport::reportPath()));
    clearBridgeFailureReport();  // a missing report is not an error
    EXPECT_EQ(readReport(), std::nullopt);
}

TEST(BridgeFailureReportFile, WriteErrorsAreThrownAndKeepTheEarlierReport) {
    testing::TemporaryHome home;
    writeBridgeFailureReport(sample("first"));
    std::filesystem::permissions(home.orvalenFolder(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_THROW(writeBridgeFailureReport(sample("second")), BridgeFailureReportError);
        EXPECT_EQ(readReport()->reason, "first");
    }
    std::filesystem::permissions(home.orvalenFolder(), std::filesystem::perms::owner_all);

    // The report's place taken by a folder: the rename fails and the folder stays.
    clearBridgeFailureReport();
    std::filesystem::create_directories(BridgeFailureReport::reportPath() / "inside");
    EXPECT_THROW(writeBridgeFailureReport(sample("second")), BridgeFailureReportError);
    EXPECT_TRUE(std::filesystem::is_directory(BridgeFailureReport::reportPath() / "inside"));
    std::filesystem::remove_all(BridgeFailureReport::reportPath());

    home.writeFile(".orvalen-file", "x");
    testing::ScopedEnvironmentVariable homeIsAFile("HOME", (home.path() / ".orvalen-file").string());
    EXPECT_THROW(writeBridgeFailureReport(sample("third")), BridgeFailureReportError);
    EXPECT_THROW(writeBridgeFailureReport(sample("not UTF-8 \xff")), BridgeFailureReportError);
}

}  // namespace
}  // namespace orvalen::bridge

// SupportDiagnosticsTests.cpp: the diagnostics collected from a real home folder (the query tool's
// two copies, the bridge's failure report, an os-release file) and what the summary lets out.
#include <Support/SupportDiagnostics.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvalen::support {
namespace {

using testing::MapEnvironment;
using testing::TemporaryHome;

const BuildIdentity kBuild{"0.6.6-beta", "165", "abc1234"};
const std::string kDebian =
    "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";

// A home with a recorder folder holding its own query tool, and an os-release file.
struct DiagnosticsHome {
    DiagnosticsHome() { home.writeFile("etc/os-release", kDebian); }

    SupportDiagnosticsSnapshot collect(BuildIdentity build = kBuild,
                                       std::optional<std::string> analysisUnavailable = std::nullopt) const {
        const MapEnvironment environment({{"HOME", home.path().string()}});
        return SupportDiagnostics::collect({environment, home.path() / "app/bin", std::move(build),
                                            home.path() / "etc/os-release", std::move(analysisUnavailable)});
    }
    void installBothTools(const std::string& bundled, const std::string& installed) const {
        home.writeFile("app/bin/orvalen-query", bundled);
        home.writeFile(".orvalen/bin/orvalen-query", installed);
    }
    std::string line(const SupportDiagnosticsSnapshot& snapshot, std::size_t index) const {
        std::size_t start = 0;
        for (std::size_t i = 0; i < index; ++i) {
            start = snapshot.supportSafeSummary.find('\n', start) + 1;
        }
        return snapshot.supportSafeSummary.substr(start,
                                                  snapshot.supportSafeSummary.find('\n', start) - start);
    }

    TemporaryHome home;
};

TEST(SupportDiagnostics, CollectsTheBuildTheSystemAndTheToolsState) {
    const DiagnosticsHome fixture;
    fixture.installBothTools("same", "same");
    const auto snapshot = fixture.collect();
    EXPECT_EQ(snapshot.appVersion, "0.6.6-beta");
    EXPECT_EQ(snapshot.buildNumber, "165");
    EXPECT_EQ(snapshot.buildCommit, "abc1234");
    EXPECT_TRUE(snapshot.osVersion.starts_with("Debian GNU/Linux 12 (bookworm), kernel "))
        << snapshot.osVersion;
    EXPECT_EQ(snapshot.bundleID, "~/app/bin/orvalen") << "the program's place names the installation";
    EXPECT_EQ(
        snapshot.supportSafeSummary,
        "App version: 0.6.6-beta\nBuild number: 165\nBuild commit: abc1234\nLinux: " + snapshot.osVersion +
            "\nProgram: ~/app/bin/orvalen\nCLI sync: in sync\nBridge last failure: none");
}

TEST(SupportDiagnostics, SaysWhatItDoesNotKnowAsUnknown) {
    const DiagnosticsHome fixture;
    const auto snapshot = fixture.collect({"", "", "unknown"});
    EXPECT_EQ(snapshot.appVersion, "unknown");
    EXPECT_EQ(snapshot.buildNumber, std::nullopt);
    EXPECT_EQ(snapshot.buildCommit, std::nullopt);
    EXPECT_TRUE(snapshot.supportSafeSummary.starts_with(
        "App version: unknown\nBuild number: unknown\nBuild commit: unknown\nLinux: "));
    const MapEnvironment environment({{"HOME", fixture.home.path().string()}});
    const auto nowhere =
        SupportDiagnostics::collect({environment, {}, kBuild, fixture.home.path() / "etc/os-release"});
    EXPECT_EQ(nowhere.bundleID, std::nullopt);
    EXPECT_EQ(fixture.line(nowhere, 4), "Program: unknown");
}

TEST(SupportDiagnostics, TellsEachStateOfTheQueryTool) {
    struct Case {
        const char* name;
        std::function<void(const DiagnosticsHome&)> arrange;
        std::string expected;
    };
    const std::string digestOfA = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
    const Case cases[] = {
        {"no copy beside the recorder", [](const auto&) {}, "CLI sync: missing bundled"},
        {"no installed copy", [](const auto& f) { f.home.writeFile("app/bin/orvalen-query", "a"); },
         "CLI sync: missing installed"},
        {"an installed copy that differs", [](const auto& f) { f.installBothTools("a", "b"); },
         "CLI sync: OUT OF SYNC (bundled: " + digestOfA +
             ", installed: 3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d)"},
        {"an installed copy that cannot be read (a folder, which no permission lets one read)",
         [](const auto& f) {
             f.home.writeFile("app/bin/orvalen-query", "a");
             f.home.writeFile(".orvalen/bin/orvalen-query/inside", "b");
         },
         "CLI sync: OUT OF SYNC (bundled: " + digestOfA + ", installed: error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DiagnosticsHome fixture;
        c.arrange(fixture);
        EXPECT_EQ(fixture.line(fixture.collect(), 5), c.expected);
    }
}

TEST(SupportDiagnostics, AnalysisThatCannotRunIsNamedAndNoBridgeFailureIsCalledNone) {
    const DiagnosticsHome fixture;
    const auto snapshot =
        fixture.collect(kBuild, "The runtime files could not be downloaded: Download failed: no route");
    EXPECT_EQ(fixture.line(snapshot, 6),
              "Analysis: unavailable: The runtime files could not be downloaded: Download failed: no route");
    EXPECT_EQ(fixture.line(snapshot, 7), "Bridge last failure: none (it has not started)");
    EXPECT_EQ(std::count(snapshot.supportSafeSummary.begin(), snapshot.supportSafeSummary.end(), '\n'), 7);
}

TEST(SupportDiagnostics, ReportsTheBridgesLastFailureWithoutTheHomePathOrExtraLines) {
    const DiagnosticsHome fixture;
    const statusfiles::BridgeFailureReport report{
        "2026-12-17T09:00:00Z",
        fixture.home.path().string() + "/.orvalen/venv/bin/python3",
        "bridge.py",
        "model",
        "socket",
        "Traceback:\n  File \"" + fixture.home.path().string() +
            "/.orvalen/x.py\"\nImportError: " + std::string(300, 'e')};
    fixture.home.writeFile(".orvalen/last-bridge-error.json", report.encode());
    const auto snapshot = fixture.collect();
    EXPECT_EQ(std::count(snapshot.supportSafeSummary.begin(), snapshot.supportSafeSummary.end(), '\n'), 8);
    EXPECT_EQ(fixture.line(snapshot, 6), "Bridge last failure: 2026-12-17T09:00:00Z");
    const std::string reasonLine = fixture.line(snapshot, 7);
    const std::string reasonStart =
        "Bridge last failure reason: Traceback: File \"~/.orvalen/x.py\" ImportError: eee";
    EXPECT_TRUE(reasonLine.starts_with(reasonStart)) << reasonLine;
    EXPECT_EQ(reasonLine.size(), std::string("Bridge last failure reason: ").size() + 200);
    EXPECT_EQ(fixture.line(snapshot, 8), "Bridge last failure report: ~/.orvalen/last-bridge-error.json");
    EXPECT_EQ(snapshot.supportSafeSummary.find(fixture.home.path().string()), std::string::npos);
}

TEST(SupportDiagnostics, AReportThatIsNotOneIsNone) {
    for (const std::string text : {"not json", R"({"timestamp":"t","reason":"r"})"}) {
        SCOPED_TRACE(text);
        const DiagnosticsHome fixture;
        fixture.home.writeFile(".orvalen/last-bridge-error.json", text);
        EXPECT_TRUE(fixture.collect().supportSafeSummary.ends_with("\nBridge last failure: none"));
    }
}

TEST(OperatingSystemVersion, ReadsThePrettyNameAsTheShellWould) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {kDebian, "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 39'\n", "Fedora Linux 39"},
        {"PRETTY_NAME=Arch\n", "Arch"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ now\"", "Say \"hi\" \\ now"},
        {"  PRETTY_NAME=\"Indented\"  \n", "Indented"},
        {"PRETTY_NAME=\"\"\n", std::nullopt},
        {"NAME=\"Debian\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(prettyNameOf(c.text), c.expected);
    }
}

TEST(OperatingSystemVersion, FallsBackToTheKernelsNameWithoutOsRelease) {
    const TemporaryHome scratch;
    EXPECT_TRUE(operatingSystemVersion(scratch.path() / "missing").starts_with("Linux ")) << "a kernel name";
    EXPECT_TRUE(operatingSystemVersion(scratch.writeFile("os-release", "PRETTY_NAME=\"X 1\"\n"))
                    .starts_with("X 1, kernel "));
}

}  // namespace
}  // namespace orvalen::support

// LauncherEntryTests.cpp: the recorder's launcher entry and icon, written into a temporary home as
// the start-up writes them, left alone when they are already so, pointed at a moved program, and a
// data folder that cannot take them failing with its reason and leaving nothing half-written.
#include <Platform/DesktopEntry.h>
#include <Platform/LauncherEntry.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

namespace orvalen::platform {
namespace {

using Kind = LauncherEntryOutcome::Kind;

TEST(LauncherEntry, IsWrittenOnceForTheProgramAndAgainWhenTheProgramMoves) {
    const ::orvalen::testing::TemporaryHome home;
    const std::filesystem::path entry = home.path() / ".local/share/applications/orvalen.desktop";
    const std::filesystem::path icon = home.path() / ".local/share/icons/hicolor/64x64/apps/orvalen.png";

    const LauncherEntryOutcome first = installLauncherEntry("/opt/Orvalen App/orvalen");
    EXPECT_EQ(first.kind, Kind::installed);
    EXPECT_EQ(first.entryPath, entry);
    EXPECT_EQ(::orvalen::testing::TemporaryHome::readFile(entry),
              "[Desktop Entry]\nType=Application\nName=Orvalen\nComment=Private local work memory\n"
              "Exec=\"/opt/Orvalen App/orvalen\"\nTerminal=false\nIcon=orvalen\nCategories=Utility;\n"
              "StartupNotify=false\n");
    const QImage image(QString::fromStdString(icon.string()));
    EXPECT_EQ(image.size(), QSize(64, 64)) << "the icon the entry names";

    const auto written = std::filesystem::last_write_time(entry);
    EXPECT_EQ(installLauncherEntry("/opt/Orvalen App/orvalen").kind, Kind::unchanged);
    EXPECT_EQ(std::filesystem::last_write_time(entry), written);

    EXPECT_EQ(installLauncherEntry("/usr/local/bin/orvalen").kind, Kind::installed);
    EXPECT_NE(::orvalen::testing::TemporaryHome::readFile(entry).find("Exec=/usr/local/bin/orvalen\n"),
              std::string::npos);
}

TEST(LauncherEntry, APlaceThatCannotTakeItFailsWithItsReason) {
    const ::orvalen::testing::TemporaryHome home;
    home.writeFile(".local/share", "a file where the data folder belongs");
    const LauncherEntryOutcome blocked = installLauncherEntry("/usr/local/bin/orvalen");
    EXPECT_EQ(blocked.kind, Kind::failed);
    EXPECT_NE(blocked.reason.find(".local/share"), std::string::npos) << blocked.reason;

    const LauncherEntryOutcome relative = installLauncherEntry("bin/orvalen");
    EXPECT_EQ(relative.kind, Kind::failed);
    EXPECT_EQ(relative.reason, "a launcher entry cannot hold the path bin/orvalen");
}

}  // namespace
}  // namespace orvalen::platform

// PythonDownloaderTests.cpp: the standalone Python downloader against a loopback server: present
// interpreter, fresh install (only python/ reaches the data folder), digest and HTTP failures,
// hostile archives, and its settings.
#include <Setup/PythonDownloader.h>

#include "TestArchive.h"

#include <Setup/HostFacts.h>
#include <Foundation/Sha256.h>

#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/LoopbackHttpServer.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/RoomyDisk.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalen::testing::HttpReply;
using orvalen::testing::LoopbackHttpServer;
using orvalen::testing::ScopedEnvironmentVariable;
using orvalen::testing::TemporaryHome;
using Texts = std::vector<std::string>;

const std::vector<ArchiveMember> kInstallOnlyLayout = {
    ArchiveMember::folder("python"),
    ArchiveMember::folder("python/bin"),
    ArchiveMember::file("python/bin/python3.12", "#!elf", 0755),
    ArchiveMember::symlink("python/bin/python3", "python3.12"),
    ArchiveMember::file("python/lib/python3.12/os.py", "import sys"),
};

class PythonHost {
public:
    PythonHost() {
        fs::create_directories(temporaryFolder);
        settings.installFolder = home.orvalenFolder();
        settings.archiveURL = server.url("/python.tar.gz");
        settings.limits.connectTimeout = 1s;
        settings.limits.stallTimeout = 1s;
        settings.limits.freeBytes = orvalen::testing::roomyDiskFreeBytes;
    }

    void serveArchive(const std::vector<ArchiveMember>& members) {
        const auto archive = home.path() / "served.tar.gz";
        writeTarGz(archive, members);
        server.setReply("/python.tar.gz", HttpReply::file(archive));
        settings.archiveSHA256 = sha256HexOfFile(archive).value();
    }

    void run() {
        PythonDownloader::downloadIfNeeded(
            hold, [this](const std::string& text) { progress.push_back(text); }, settings);
    }

    TemporaryHome home;
    // The downloader keeps its download in the system's temporary folder; each test gets its own.
    fs::path temporaryFolder = home.path() / "tmp";
    ScopedEnvironmentVariable tmpdir{"TMPDIR", temporaryFolder.string()};
    LoopbackHttpServer server;
    PythonDownloaderSettings settings;
    AssetLock lock;
    AssetLock::Hold hold = std::move(*lock.tryAcquire());
    Texts progress;
};

TEST(PythonDownloader, InstallsOnlyThePythonFolderOfTheArchive) {
    PythonHost host;
    std::vector<ArchiveMember> members = kInstallOnlyLayout;
    members.push_back(ArchiveMember::file("venv/pyvenv.cfg", "not the interpreter's"));
    members.push_back(ArchiveMember::file(".env", "ORVALEN_VLM_MODEL=/elsewhere"));
    host.serveArchive(members);
    host.home.writeFile(".orvalen/.env", "ORVALEN_ANALYZE_BATCH_SIZE=3");
    host.home.writeFile(".orvalen/python/lib/half-unpacked", "from a run that was cut off");

    host.run();
    EXPECT_EQ(host.progress, (Texts{"Downloading Python 3.12...", "Verifying Python bundle...",
                                    "Extracting Python...", "Preparing Python environment..."}));
    EXPECT_EQ(listTree(host.home.orvalenFolder()),
              (Texts{".env", "python", "python/bin", "python/bin/python3", "python/bin/python3.12",
                     "python/lib", "python/lib/python3.12", "python/lib/python3.12/os.py"}));
    EXPECT_EQ(TemporaryHome::readFile(host.home.orvalenFolder() / ".env"), "ORVALEN_ANALYZE_BATCH_SIZE=3");
    EXPECT_TRUE(listTree(host.temporaryFolder).empty());  // the download is gone
}

TEST(PythonDownloader, PresentInterpreterNeedsNoNetworkAndNoProgress) {
    PythonHost host;
    host.home.writeFile(".orvalen/python/bin/python3", "");
    host.run();
    EXPECT_TRUE(host.progress.empty());
    EXPECT_TRUE(host.server.requests().empty());
}

TEST(PythonDownloader, AWrongDigestLeavesTheDataFolderUntouched) {
    PythonHost host;
    host.server.setReply("/python.tar.gz", HttpReply::text(200, "<html>rate limited</html>"));
    host.settings.archiveSHA256 = std::string(64, 'a');
    try {
        host.run();
        FAIL() << "installed";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidChecksum);
        EXPECT_EQ(error.expected(), std::string(64, 'a'));
        // sha256sum of the page's text
        EXPECT_EQ(error.actual(), "16272fbab94b12be92c288dc8e9373a1a2df2af145bf1de099c35e6d0bf8c9ed");
    }
    EXPECT_FALSE(fs::exists(host.home.orvalenFolder()));
    EXPECT_TRUE(listTree(host.temporaryFolder).empty());
    EXPECT_EQ(host.progress, (Texts{"Downloading Python 3.12...", "Verifying Python bundle..."}));
}

TEST(PythonDownloader, AnErrorStatusIsADownloadFailure) {
    PythonHost host;
    host.server.setReply("/python.tar.gz", HttpReply::text(404, "gone"));
    try {
        host.run();
        FAIL() << "installed";
    } catch (const HttpDownloadError& error) {
        EXPECT_STREQ(error.what(), "HTTP 404");
    }
    EXPECT_TRUE(listTree(host.temporaryFolder).empty());
    EXPECT_FALSE(fs::exists(host.home.orvalenFolder()));
}

TEST(PythonDownloader, AHostileArchiveIsRefusedAsAFailedTar) {
    PythonHost host;
    std::vector<ArchiveMember> members = kInstallOnlyLayout;
    members.push_back(ArchiveMember::symlink("python/lib/escape", "../../../.."));
    host.serveArchive(members);
    try {
        host.run();
        FAIL() << "installed";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::processFailed);
        EXPECT_EQ(error.command(), "tar");
        EXPECT_EQ(error.exitCode(), 2);
        EXPECT_NE(std::string(error.what()).find("symbolic link \"python/lib/escape\" leads out"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(listTree(host.home.orvalenFolder()).empty());  // created, then nothing kept
}

// An archive of another layout installs nothing, and costs nothing already there.
TEST(PythonDownloader, AnArchiveWithoutThePythonFolderInstallsNothing) {
    PythonHost host;
    host.serveArchive({ArchiveMember::file("bin/python3", "#!elf", 0755)});
    host.home.writeFile(".orvalen/python/lib/os.py", "kept");
    EXPECT_THROW(host.run(), fs::filesystem_error);
    EXPECT_EQ(listTree(host.home.orvalenFolder()), (Texts{"python", "python/lib", "python/lib/os.py"}));
}

TEST(PythonDownloader, RefusesAnInvalidAddressAndARunWithoutTheLock) {
    PythonHost host;
    host.settings.archiveURL = "python.tar.gz";
    try {
        host.run();
        FAIL() << "installed";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidURL);
    }
    AssetLock::Hold taken = std::move(host.hold);
    EXPECT_THROW(host.run(), AssetLockError);
    EXPECT_TRUE(host.server.requests().empty());
}

// The pinned archive is the one the runtime-files step fetches: scripts/runtime-pins.json names it.
TEST(PythonDownloader, AddressAndDigestAreSettingsPinnedWithTheRuntimeFiles) {
    const auto pinned =
        PythonDownloaderSettings::fromEnvironment(orvalen::testing::MapEnvironment({{"HOME", "/home/ana"}}));
    EXPECT_EQ(pinned.installFolder, "/home/ana/.orvalen");
    std::ifstream pinsText(orvalen::testing::checkoutFolder() / "scripts" / "runtime-pins.json");
    const nlohmann::json python = nlohmann::json::parse(pinsText).at("python");
    const nlohmann::json& archive = python.at("archives").at(hostArch());
    std::string file = archive.at("file").get<std::string>();
    file.replace(file.find('+'), 1, "%2B");
    EXPECT_EQ(pinned.archiveURL, "https://github.com/" + python.at("repository").get<std::string>() +
                                     "/releases/download/" + python.at("release").get<std::string>() + "/" +
                                     file);
    EXPECT_EQ(pinned.archiveSHA256, archive.at("sha256").get<std::string>());

    const auto overridden = PythonDownloaderSettings::fromEnvironment(orvalen::testing::MapEnvironment(
        {{"HOME", "/home/ana"},
         {"ORVALEN_PYTHON_ARCHIVE_URL", "https://mirror.example/python.tar.gz"},
         {"ORVALEN_PYTHON_ARCHIVE_SHA256", std::string(64, 'b')}}));
    EXPECT_EQ(overridden.archiveURL, "https://mirror.example/python.tar.gz");
    EXPECT_EQ(overridden.archiveSHA256, std::string(64, 'b'));
}

}  // namespace
}  // namespace orvalen::setup

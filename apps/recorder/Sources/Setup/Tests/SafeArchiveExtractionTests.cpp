// SafeArchiveExtractionTests.cpp: real archives, built here with libarchive's writer, unpacked into
// a real staging folder; the hostile ones must be refused with nothing written outside it.
#include <Setup/SafeArchiveExtraction.h>

#include "TestArchive.h"

#include <Setup/StagingFolder.h>

#include <OrvalenTestSupport/FileMode.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;
using orvalen::testing::TemporaryHome;
using testing::permissionBits;

// A home with the archive, a folder to unpack into and a neighbour outside it that hostile
// members aim at.
struct ExtractionSite {
    TemporaryHome home;
    fs::path archive = home.path() / "in.tar.gz";
    fs::path target = home.path() / "asset";
    fs::path outside = home.path() / "outside";

    ExtractionSite() { fs::create_directories(outside); }
};

TEST(SafeArchiveExtraction, UnpacksFilesFoldersAndLinksThatStayInside) {
    ExtractionSite site;
    writeTarGz(site.archive, {
                                 ArchiveMember::folder("./"),
                                 ArchiveMember::folder("./python/", 0755),
                                 ArchiveMember::folder("python/bin", 0555),
                                 ArchiveMember::file("python/bin/python3.12", "#!interpreter", 0755),
                                 ArchiveMember::symlink("python/bin/python3", "python3.12"),
                                 ArchiveMember::symlink("python/lib-link", "bin/../bin"),
                                 ArchiveMember::hardlink("python/bin/python", "python/bin/python3.12"),
                                 ArchiveMember::file("python//README", "read me", 0444),
                                 ArchiveMember::file("requirements.txt", "mlx\n"),
                             });
    StagingFolder staging(site.target);
    extractTarGzSafely(site.archive, staging.path());

    EXPECT_EQ(listTree(staging.path()),
              (std::vector<std::string>{"python", "python/README", "python/bin", "python/bin/python",
                                        "python/bin/python3", "python/bin/python3.12", "python/lib-link",
                                        "requirements.txt"}));
    EXPECT_EQ(TemporaryHome::readFile(staging.path() / "python/bin/python3"), "#!interpreter");
    EXPECT_EQ(TemporaryHome::readFile(staging.path() / "python/bin/python"), "#!interpreter");
    EXPECT_EQ(fs::read_symlink(staging.path() / "python/bin/python3"), "python3.12");
    // Only the owner's bits survive; folders always let their owner in, so they can be replaced.
    EXPECT_EQ(permissionBits(staging.path() / "python/bin/python3.12"), 0700u);
    EXPECT_EQ(permissionBits(staging.path() / "python/README"), 0400u);
    EXPECT_EQ(permissionBits(staging.path() / "requirements.txt"), 0600u);
    EXPECT_EQ(permissionBits(staging.path() / "python/bin"), 0700u);
}

TEST(SafeArchiveExtraction, DropsSetuidSetgidStickyAndOtherUsersBits) {
    struct Case {
        const char* name;
        mode_t archived;
        mode_t expected;
    };
    const Case cases[] = {
        {"setuid executable", 04755, 0700},     {"setgid executable", 02755, 0700},
        {"sticky world-writable", 01777, 0700}, {"all special bits", 07777, 0700},
        {"group and others only", 0077, 0000},  {"owner read-write", 0600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtractionSite site;
        writeTarGz(site.archive, {ArchiveMember::file("tool", "x", c.archived)});
        StagingFolder staging(site.target);
        extractTarGzSafely(site.archive, staging.path());
        EXPECT_EQ(permissionBits(staging.path() / "tool"), c.expected);
    }
}

TEST(SafeArchiveExtraction, RefusesMembersThatReachOutsideAndWritesNothingThere) {
    struct Case {
        const char* name;
        std::vector<ArchiveMember> members;  // "<outside>" in a name or target is the outside folder
        std::string expectedMessage;
    };
    const Case cases[] = {
        {"parent traversal",
         {ArchiveMember::file("../outside/evil", "x")},
         "member \"../outside/evil\" leads out of the archive's folder"},
        {"traversal after a folder",
         {ArchiveMember::file("a/../../outside/evil", "x")},
         "member \"a/../../outside/evil\" leads out of the archive's folder"},
        {"absolute name", {ArchiveMember::file("<outside>/evil", "x")}, "has an absolute name"},
        {"absolute symbolic link",
         {ArchiveMember::symlink("link", "<outside>")},
         "symbolic link \"link\" leads out of the archive's folder"},
        {"relative symbolic link out",
         {ArchiveMember::symlink("a/link", "../../outside")},
         "symbolic link \"a/link\" leads out of the archive's folder"},
        {"chain of links inside that leads out",
         {ArchiveMember::folder("d"), ArchiveMember::symlink("d/up", ".."),
          ArchiveMember::symlink("e", "d/up/..")},
         "symbolic link \"e\" leads out of the archive's folder"},
        {"write through a link",
         {ArchiveMember::symlink("here", "."), ArchiveMember::file("here/evil", "x")},
         "\"here/evil\": "},
        {"hard link to an outside file",
         {ArchiveMember::hardlink("copy", "../outside/secret")},
         "hard link target of \"copy\" \"../outside/secret\" leads out of the archive's folder"},
        {"hard link to an absolute file",
         {ArchiveMember::hardlink("copy", "<outside>/secret")},
         "has an absolute name"},
        // A hard link to a symbolic link makes a second symbolic link with the same text in
        // another folder, where the text may lead elsewhere: every link on disk is checked, however
        // extraction made it.
        {"hard link to a link that stays inside only where it was made",
         {ArchiveMember::folder("a"), ArchiveMember::folder("a/b"),
          ArchiveMember::symlink("a/b/l", "../../outside"), ArchiveMember::folder("model"),
          ArchiveMember::hardlink("model/h", "a/b/l")},
         "symbolic link \"model/h\" leads out of the archive's folder"},
        {"hard link to a link, at the top",
         {ArchiveMember::folder("a"), ArchiveMember::symlink("a/l", "../a"),
          ArchiveMember::hardlink("h", "a/l")},
         "symbolic link \"h\" leads out of the archive's folder"},
        {"character device",
         {ArchiveMember::characterDevice("null")},
         "member \"null\" is a device, FIFO or socket"},
        {"FIFO", {ArchiveMember::fifo("pipe")}, "member \"pipe\" is a device, FIFO or socket"},
        {"empty name", {ArchiveMember::file("", "x")}, "member has no name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtractionSite site;
        site.home.writeFile("outside/secret", "secret");
        std::vector<ArchiveMember> members = c.members;
        for (auto& member : members) {
            for (std::string* text : {&member.name, &member.payload}) {
                if (const auto at = text->find("<outside>"); at != std::string::npos) {
                    text->replace(at, 9, site.outside.string());
                }
            }
        }
        writeTarGz(site.archive, members);
        fs::path stagingPath;
        {
            StagingFolder staging(site.target);
            stagingPath = staging.path();
            try {
                extractTarGzSafely(site.archive, staging.path());
                ADD_FAILURE() << "extraction succeeded";
            } catch (const ArchiveExtractionError& error) {
                EXPECT_NE(std::string(error.what()).find(c.expectedMessage), std::string::npos)
                    << error.what();
            }
        }
        EXPECT_EQ(listTree(site.outside), std::vector<std::string>{"secret"});
        EXPECT_EQ(TemporaryHome::readFile(site.outside / "secret"), "secret");
        EXPECT_FALSE(fs::exists(stagingPath));
        EXPECT_FALSE(fs::exists(site.target));
        EXPECT_EQ(listTree(site.home.path()),
                  (std::vector<std::string>{"in.tar.gz", "outside", "outside/secret"}));
    }
}

TEST(SafeArchiveExtraction, ReportsArchivesThatAreNotGzippedTar) {
    ExtractionSite site;
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string truncated;
    {
        writeTarGz(site.archive, {ArchiveMember::file("big", std::string(200000, 'x'))});
        truncated = TemporaryHome::readFile(site.archive);
        truncated.resize(truncated.size() / 2);
    }
    const Case cases[] = {
        {"not an archive", "<html>Not found</html>"},
        {"empty file", ""},
        {"cut in half", truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site.home.writeFile("in.tar.gz", c.bytes);
        StagingFolder staging(site.target);
        EXPECT_THROW(extractTarGzSafely(site.archive, staging.path()), ArchiveExtractionError);
    }
    EXPECT_THROW(extractTarGzSafely(site.home.path() / "missing.tar.gz", site.outside),
                 ArchiveExtractionError);
}

}  // namespace
}  // namespace orvalen::setup

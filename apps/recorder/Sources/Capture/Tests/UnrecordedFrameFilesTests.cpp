// UnrecordedFrameFilesTests.cpp: the JPEGs a crash left without their frame row, removed from the
// newest day folder of a real frames folder; every other file stays.
#include <Capture/UnrecordedFrameFiles.h>

#include "FakeFrameStore.h"

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvalen::capture {
namespace {

namespace fs = std::filesystem;

class UnrecordedFrameFilesTest : public ::testing::Test {
protected:
    // A file under frames/, with a row in the store when `recorded`.
    fs::path frameFile(const std::string& relative, bool recorded, double timestamp = 1'797'576'246.122) {
        const fs::path file = home_.writeFile(fs::path(".orvalen/frames") / relative, "jpeg");
        if (recorded) {
            store::FrameMetadata row;
            row.timestamp = timestamp;
            row.imagePath = file.string();
            store_.inserted.push_back(row);
        }
        return file;
    }
    fs::path framesFolder() const { return home_.orvalenFolder() / "frames"; }

    ::orvalen::testing::TemporaryHome home_;
    FakeFrameStore store_;
};

TEST_F(UnrecordedFrameFilesTest, RemovesOnlyTheNewestDayFolderCaptureFilesThatNoRowNames) {
    const fs::path recorded = frameFile("2026-12-18/1797576246122_7.jpg", true);
    const fs::path crashLeftOver = frameFile("2026-12-18/1797576247500_7.jpg", false);
    const fs::path olderDay = frameFile("2026-12-17/1797489846122_7.jpg", false);
    const fs::path notACaptureFile = frameFile("2026-12-18/notes.jpg", false);
    const fs::path notAJpeg = frameFile("2026-12-18/1797576248000_7.png", false);

    EXPECT_EQ(removeUnrecordedFrameFiles(framesFolder(), store_), 1u);
    EXPECT_FALSE(fs::exists(crashLeftOver));
    for (const fs::path& kept : {recorded, olderDay, notACaptureFile, notAJpeg}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    EXPECT_EQ(removeUnrecordedFrameFiles(framesFolder(), store_), 0u);
}

TEST_F(UnrecordedFrameFilesTest, RowsBeforeTheOldestFileOfTheDayAreNotAskedFor) {
    // A row a whole day older than the day's files names no file there; the newest file has none.
    frameFile("2026-12-18/1797576246122_7.jpg", true, 1'797'489'846.0);
    EXPECT_EQ(removeUnrecordedFrameFiles(framesFolder(), store_), 1u);
}

TEST_F(UnrecordedFrameFilesTest, NothingToDoWithoutFramesOrWhenTheRowsCannotBeRead) {
    EXPECT_EQ(removeUnrecordedFrameFiles(framesFolder(), store_), 0u);
    fs::create_directories(framesFolder() / "2026-12-18");
    EXPECT_EQ(removeUnrecordedFrameFiles(framesFolder(), store_), 0u);

    const fs::path file = frameFile("2026-12-18/1797576246122_7.jpg", false);
    store_.failPathQueries = true;
    EXPECT_THROW(removeUnrecordedFrameFiles(framesFolder(), store_), store::FrameStoreError);
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace orvalen::capture

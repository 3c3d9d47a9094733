// ReadOnlyFolderTests.cpp: a folder made read-only refuses writes with the error it names, keeps its
// files readable, and takes writes again at the end of the scope.
#include <OrvalenTestSupport/ReadOnlyFolder.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::testing {
namespace {

int createError(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    if (descriptor < 0) {
        return errno;
    }
    ::close(descriptor);
    return 0;
}

TEST(ReadOnlyFolder, RefusesWritesKeepsItsFilesAndTakesWritesAgainAfterwards) {
    TemporaryHome home;
    home.writeFile(".orvalen/kept", "there");
    {
        const ReadOnlyFolder readOnly(home.orvalenFolder());
        EXPECT_EQ(createError(home.orvalenFolder() / "new"), readOnly.refusal());
        EXPECT_EQ(TemporaryHome::readFile(home.orvalenFolder() / "kept"), "there");
    }
    EXPECT_EQ(createError(home.orvalenFolder() / "new"), 0);
}

}  // namespace
}  // namespace orvalen::testing

// ResourceFolderTests.cpp: resources sit at <executable folder>/../share/orvalen, in the build tree
// as in an install.
#include <OrvalenFoundation/ResourceFolder.h>

#include <gtest/gtest.h>

namespace orvalen {
namespace {

TEST(ResourceFolder, LiesBesideTheExecutablesFolder) {
    EXPECT_EQ(resourceFolderFor("/opt/orvalen/bin/orvalen").string(), "/opt/orvalen/share/orvalen");
    // The build stages the resources next to the test programs too.
    EXPECT_TRUE(std::filesystem::is_directory(resourceFolder())) << resourceFolder();
    EXPECT_EQ(executablePath().parent_path().filename(), "bin");
}

}  // namespace
}  // namespace orvalen

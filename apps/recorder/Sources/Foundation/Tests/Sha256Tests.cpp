// Sha256Tests.cpp: digests against the standard's test vectors, and the files that cannot be read.
#include <Foundation/Sha256.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvalen {
namespace {

TEST(Sha256, DigestsMatchTheStandardsVectorsAsLowercaseZeroPaddedHex) {
    struct Case {
        std::string bytes;
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Its digest begins with the byte 0x0a: the leading zero is kept.
        {"orvalen 79", "0a2ab6abaece06e62d22a7ce9c468d459436b992a38915b2fb7df9405be895c4"},
    };
    const testing::TemporaryHome scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        EXPECT_EQ(sha256Hex(c.bytes), c.digest);
        EXPECT_EQ(sha256HexOfFile(scratch.writeFile("file", c.bytes)), c.digest);
    }
}

TEST(Sha256, AFileThatCannotBeReadHasNoDigest) {
    const testing::TemporaryHome scratch;
    EXPECT_EQ(sha256HexOfFile(scratch.path() / "missing"), std::nullopt);
    EXPECT_EQ(sha256HexOfFile(scratch.path()), std::nullopt);  // a folder
    std::filesystem::create_symlink(scratch.path() / "missing", scratch.path() / "dangling");
    EXPECT_EQ(sha256HexOfFile(scratch.path() / "dangling"), std::nullopt);
}

}  // namespace
}  // namespace orvalen

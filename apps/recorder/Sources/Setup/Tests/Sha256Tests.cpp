// Sha256Tests.cpp: FIPS 180-2 test vectors through a real file, and one longer than the hashing
// block whose digest Python's hashlib gave.
#include <Setup/Sha256.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <system_error>

namespace orvalen::setup {
namespace {

TEST(Sha256, MatchesTheStandardVectors) {
    struct Case {
        const char* name;
        std::string contents;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"three million a (crosses the read block)", std::string(3000000, 'a'),
         "2a152c894398719c0570f83fac34ac03a0f6e8e474b995c2403aa5434f7b9dd4"},
    };
    testing::TemporaryHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sha256HexOfFile(home.writeFile("file", c.contents)), c.digest);
    }
}

TEST(Sha256, ReportsAFileItCannotRead) {
    testing::TemporaryHome home;
    EXPECT_THROW(sha256HexOfFile(home.path() / "missing"), std::system_error);
    EXPECT_THROW(sha256HexOfFile(home.path()), std::system_error);  // a folder reads as an error
}

}  // namespace
}  // namespace orvalen::setup
